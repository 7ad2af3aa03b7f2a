#pragma once

#include <cstdint>

//! One host parameter as a plug-in class declares it; each plug-in keeps a
//! table of these, read by initParameter and by the tests.
struct PluginParameter
{
    // The framework's hint bits.
    static constexpr uint32_t automatable = 0x01;
    static constexpr uint32_t boolean = 0x02;
    static constexpr uint32_t integer = 0x04;

    const char* name;
    const char* symbol;
    uint32_t hints;
    float def;
    float min;
    float max;
};
