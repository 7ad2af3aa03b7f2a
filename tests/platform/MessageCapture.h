#pragma once

// Messages for port tables and a context that keeps every answer, encoded as
// a real context would send it and then read back as text.

#include <ports.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace osctest {

//! An encoded message; args holds one entry per type tag ('T' and 'F' too).
inline std::vector<char> message(const char* address, const char* types, std::vector<rtosc_arg_t> args = {})
{
    args.resize(std::strlen(types) + 1);
    const size_t length = rtosc_amessage(nullptr, 0, address, types, args.data());
    std::vector<char> bytes(length);
    EXPECT_GT(length, 0u);
    rtosc_amessage(bytes.data(), bytes.size(), address, types, args.data());
    return bytes;
}

inline rtosc_arg_t intArg(int32_t v)
{
    rtosc_arg_t a{};
    a.i = v;
    return a;
}

inline std::string hex(const void* data, size_t size)
{
    std::string s;
    char byte[3];
    for (size_t k = 0; k < size; ++k) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const unsigned char*>(data)[k]);
        s += byte;
    }
    return s;
}

//! A message as text: "path types arg arg ...".
inline std::string describe(const char* msg)
{
    const char* types = rtosc_argument_string(msg);
    std::string s = std::string(msg) + " " + types;
    for (unsigned k = 0; types[k]; ++k) {
        const rtosc_arg_t a = rtosc_argument(msg, k);
        char number[32];
        switch (types[k]) {
        case 'i':
            s += " " + std::to_string(a.i);
            break;
        case 'f':
            std::snprintf(number, sizeof number, " %g", static_cast<double>(a.f));
            s += number;
            break;
        case 's':
            s += std::string(" ") + a.s;
            break;
        case 'b':
            s += " " + hex(a.b.data, static_cast<size_t>(a.b.len));
            break;
        default:
            break;
        }
    }
    return s;
}

//! Keeps every answer as the encoded message a real context would send.
class Capture : public rtosc::RtData
{
public:
    using RtData::broadcast;
    using RtData::reply;

    std::vector<std::string> sent; //!< "reply ..." or "broadcast ..."
    std::vector<std::vector<uint8_t>> blobs; //!< the bytes of every blob sent, in order

    void reply(const char* path, const char* types, const rtosc_arg_t* args) override
    {
        keep("reply ", path, types, args);
    }
    void broadcast(const char* path, const char* types, const rtosc_arg_t* args) override
    {
        keep("broadcast ", path, types, args);
    }

private:
    void keep(const char* kind, const char* path, const char* types, const rtosc_arg_t* args)
    {
        const size_t length = rtosc_amessage(nullptr, 0, path, types, args);
        ASSERT_GT(length, 0u) << "unencodable answer to " << path;
        std::vector<char> bytes(length);
        rtosc_amessage(bytes.data(), length, path, types, args);
        ASSERT_EQ(rtosc_message_length(bytes.data(), length), length);
        sent.push_back(kind + describe(bytes.data()));
        for (unsigned k = 0; types[k]; ++k)
            if (types[k] == 'b')
                blobs.emplace_back(args[k].b.data, args[k].b.data + args[k].b.len);
    }
};

} // namespace osctest
