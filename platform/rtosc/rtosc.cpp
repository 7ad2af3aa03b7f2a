#include "rtosc.h"

#include <cstring>

namespace {

size_t padded(size_t n)
{
    return (n + 3) & ~static_cast<size_t>(3);
}

//! Bytes a zero-terminated string takes, terminator and padding included.
size_t stringSize(const char* s)
{
    return padded(std::strlen(s) + 1);
}

void putInt32(char* out, uint32_t v)
{
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
}

uint32_t getInt32(const char* in)
{
    const unsigned char* u = reinterpret_cast<const unsigned char*>(in);
    return (static_cast<uint32_t>(u[0]) << 24) | (static_cast<uint32_t>(u[1]) << 16)
           | (static_cast<uint32_t>(u[2]) << 8) | static_cast<uint32_t>(u[3]);
}

//! Copies size bytes of data and zero-fills up to padded(size).
char* putPadded(char* out, const void* data, size_t size)
{
    if (size > 0) // an empty blob may come without data
        std::memcpy(out, data, size);
    const size_t total = padded(size);
    std::memset(out + size, 0, total - size);
    return out + total;
}

//! Bytes the data of one argument takes; 0 with ok cleared when it cannot be encoded.
size_t encodedArgumentSize(char type, const rtosc_arg_t* arg, bool& ok)
{
    switch (type) {
    case 'i':
    case 'f':
        return 4;
    case 's':
        if (!arg->s)
            break;
        return stringSize(arg->s);
    case 'b':
        if (arg->b.len < 0 || (arg->b.len > 0 && !arg->b.data))
            break;
        return 4 + padded(static_cast<size_t>(arg->b.len));
    case 'T':
    case 'F':
        return 0;
    default:
        break;
    }
    ok = false;
    return 0;
}

bool needsData(char type)
{
    return type != 'T' && type != 'F';
}

//! Length of a padded zero-terminated string starting at offset, or 0 when
//! its terminator or padding lies beyond len.
size_t scanString(const char* buffer, size_t offset, size_t len)
{
    if (offset >= len)
        return 0;
    const void* end = std::memchr(buffer + offset, '\0', len - offset);
    if (!end)
        return 0;
    const size_t size = padded(static_cast<const char*>(end) - (buffer + offset) + 1);
    return offset + size <= len ? size : 0;
}

//! The type-tag string (its ',' included) of msg, which may also point into
//! the message's address: a port table hands the rest of an address on to its
//! sub-table, so the address before msg is of unknown length. The address's
//! terminator is followed by at most three padding zeros.
const char* typeTagString(const char* msg)
{
    const char* p = msg + std::strlen(msg);
    for (int zeros = 0; zeros < 4 && *p == '\0'; ++zeros)
        ++p;
    return p;
}

const char* firstArgument(const char* msg)
{
    const char* tags = typeTagString(msg);
    return tags + stringSize(tags); // the tag string starts aligned in the message
}

//! Bytes the data of one argument of a validated message takes.
size_t decodedArgumentSize(char type, const char* data)
{
    switch (type) {
    case 'i':
    case 'f':
        return 4;
    case 's':
        return stringSize(data);
    case 'b':
        return 4 + padded(getInt32(data));
    default:
        return 0;
    }
}

} // namespace

extern "C" size_t rtosc_amessage(char* buffer, size_t len, const char* address,
                                 const char* arguments, const rtosc_arg_t* args)
{
    if (!address)
        return 0;
    if (!arguments)
        arguments = "";
    const size_t count = std::strlen(arguments);

    bool ok = true;
    size_t total = stringSize(address) + padded(count + 2); // ',' tags '\0'
    for (size_t i = 0; i < count && ok; ++i) {
        if (needsData(arguments[i]) && !args) {
            ok = false;
            break;
        }
        total += encodedArgumentSize(arguments[i], args ? &args[i] : nullptr, ok);
    }
    if (!ok)
        return 0;
    if (!buffer || len < total)
        return total;

    char* out = putPadded(buffer, address, std::strlen(address) + 1);
    const size_t tagsSize = padded(count + 2);
    std::memset(out, 0, tagsSize);
    out[0] = ',';
    std::memcpy(out + 1, arguments, count);
    out += tagsSize;
    for (size_t i = 0; i < count; ++i) {
        if (!needsData(arguments[i]))
            continue; // 'T', 'F': the tag is the value
        const rtosc_arg_t& arg = args[i];
        switch (arguments[i]) {
        case 'i':
            putInt32(out, static_cast<uint32_t>(arg.i));
            out += 4;
            break;
        case 'f': {
            uint32_t bits;
            std::memcpy(&bits, &arg.f, sizeof bits);
            putInt32(out, bits);
            out += 4;
            break;
        }
        case 's':
            out = putPadded(out, arg.s, std::strlen(arg.s) + 1);
            break;
        case 'b':
            putInt32(out, static_cast<uint32_t>(arg.b.len));
            out = putPadded(out + 4, arg.b.data, static_cast<size_t>(arg.b.len));
            break;
        default:
            break;
        }
    }
    return total;
}

extern "C" size_t rtosc_message_length(const char* buffer, size_t len)
{
    if (!buffer)
        return 0;
    const size_t addressSize = scanString(buffer, 0, len);
    if (addressSize == 0)
        return 0;
    const size_t tagsSize = scanString(buffer, addressSize, len);
    if (tagsSize == 0 || buffer[addressSize] != ',')
        return 0;

    size_t offset = addressSize + tagsSize;
    for (const char* tag = buffer + addressSize + 1; *tag; ++tag) {
        size_t size;
        switch (*tag) {
        case 'i':
        case 'f':
            size = 4;
            break;
        case 's':
            size = scanString(buffer, offset, len);
            if (size == 0)
                return 0;
            break;
        case 'b': {
            if (len - offset < 4)
                return 0;
            const uint32_t blobLength = getInt32(buffer + offset);
            if (blobLength > INT32_MAX)
                return 0;
            size = 4 + padded(blobLength);
            break;
        }
        case 'T':
        case 'F':
            size = 0;
            break;
        default:
            return 0;
        }
        if (size > len - offset)
            return 0;
        offset += size;
    }
    return offset;
}

extern "C" const char* rtosc_argument_string(const char* msg)
{
    return typeTagString(msg) + 1;
}

extern "C" unsigned rtosc_narguments(const char* msg)
{
    return static_cast<unsigned>(std::strlen(rtosc_argument_string(msg)));
}

extern "C" char rtosc_type(const char* msg, unsigned i)
{
    return i < rtosc_narguments(msg) ? rtosc_argument_string(msg)[i] : '\0';
}

extern "C" rtosc_arg_t rtosc_argument(const char* msg, unsigned i)
{
    rtosc_arg_t result;
    std::memset(&result, 0, sizeof result);
    const char* tags = rtosc_argument_string(msg);
    if (i >= std::strlen(tags))
        return result;

    const char* data = firstArgument(msg);
    for (unsigned k = 0; k < i; ++k)
        data += decodedArgumentSize(tags[k], data);

    switch (tags[i]) {
    case 'i':
        result.i = static_cast<int32_t>(getInt32(data));
        break;
    case 'f': {
        const uint32_t bits = getInt32(data);
        std::memcpy(&result.f, &bits, sizeof bits);
        break;
    }
    case 's':
        result.s = data;
        break;
    case 'b':
        result.b.len = static_cast<int32_t>(getInt32(data));
        result.b.data = reinterpret_cast<const uint8_t*>(data + 4);
        break;
    case 'T':
        result.T = 1;
        break;
    default: // 'F'
        result.T = 0;
        break;
    }
    return result;
}
