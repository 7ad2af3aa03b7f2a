#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

//! A FIFO made at a path, for tests of code that must never wait on one.
class Fifo
{
public:
    explicit Fifo(std::string where) : path(std::move(where))
    {
        if (mkfifo(path.c_str(), 0600) != 0)
            throw std::runtime_error("cannot make a FIFO at " + path);
    }

    //! Runs the operation on a thread of its own; true when it ends at once.
    //! An operation still waiting, as an opener of a FIFO waits for its other
    //! end, is released by opening that end, so a test fails instead of
    //! hanging.
    bool endsAtOnce(const std::function<void()>& operation) const
    {
        // Far longer than an operation that does not wait takes, also in the
        // sanitizer builds on a loaded machine.
        constexpr auto patience = std::chrono::seconds(2);
        std::promise<void> done;
        std::future<void> ended = done.get_future();
        std::thread worker([&] {
            operation();
            done.set_value();
        });
        const bool atOnce = ended.wait_for(patience) == std::future_status::ready;
        if (!atOnce)
        {
            // Both ends at once never wait; a reader released so reads the
            // end of the file.
            const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                close(fd);
        }
        worker.join();
        return atOnce;
    }

    const std::string path;
};
