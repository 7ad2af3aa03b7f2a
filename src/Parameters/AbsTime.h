#pragma once

#include <cstdint>

//! A time source that parameter records stamp their changes with. Records
//! only read it and never own it; whoever owns it moves it on. The plug-ins
//! give their records none.
class AbsTime
{
public:
    explicit AbsTime(int64_t start = 0) : now(start) {}

    //! The current time; reading it changes nothing.
    int64_t time() const { return now; }
    void settime(int64_t t) { now = t; }

private:
    int64_t now;
};
