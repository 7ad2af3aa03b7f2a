/*
 * Routes OSC messages through port tables and converts reply values into OSC arguments. A dispatch
 * parses each pattern afresh, tests it against the message's address and type tags, then runs the
 * first matching handler with the served part appended to the context's address. Handlers may
 * dispatch the rest of the address to a sub-table with the same context, so the address grows with
 * each level and a guard cuts it back as each level returns. Answers travel through the packing
 * step before they reach the context's virtual functions.
 */
#include "ports.h"

#include <cstring>

namespace rtosc {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

//! A pattern taken apart: name, numbered children, "/" and argument lists.
struct Pattern
{
    // Points into the pattern text and isn't terminated at nameLength, so compare it only with an
    // explicit length.
    const char* name;
    size_t nameLength;
    bool numbered;
    unsigned children; //!< N of "#N"; 0 matches no address
    bool subtree;
    const char* lists; //!< at the first ':', null when the pattern has none
};

// Reads the parts in one fixed order: "Pvowels#6/" gives nameLength 7, children 6, subtree true
// and null lists.
Pattern parse(const char* pattern)
{
    Pattern result{pattern, 0, false, 0, false, nullptr};
    const char* p = pattern;
    while (*p && *p != ':' && *p != '#' && *p != '/')
        ++p;
    result.nameLength = static_cast<size_t>(p - pattern);
    if (*p == '#') {
        result.numbered = true;
        for (++p; isDigit(*p); ++p)
            result.children = result.children * 10 + static_cast<unsigned>(*p - '0');
    }
    if (*p == '/') {
        result.subtree = true;
        ++p;
    }
    if (*p == ':')
        result.lists = p;
    return result;
}

//! Whether types equals one of the ':'-introduced lists.
bool listsAccept(const char* lists, const char* types)
{
    const size_t count = std::strlen(types);
    // For "::i" the first list is empty and accepts a query; a message tagged "i" fails there on
    // length and matches the second list.
    while (*lists == ':') {
        const char* list = lists + 1;
        const char* end = list;
        while (*end && *end != ':')
            ++end;
        const size_t length = static_cast<size_t>(end - list);
        if (length == count && std::memcmp(list, types, count) == 0)
            return true;
        lists = end;
    }
    return false;
}

//! The end of the part of address that pattern serves, or null when the
//! pattern does not match the address.
const char* matchAddress(const Pattern& pattern, const char* address)
{
    // A prefix test only: "Pfreq" also passes for "Pfreqtrack", which the final terminator check
    // rejects.
    if (std::strncmp(address, pattern.name, pattern.nameLength) != 0)
        return nullptr;
    const char* p = address + pattern.nameLength;
    if (pattern.numbered) {
        if (!isDigit(*p))
            return nullptr;
        unsigned child = 0;
        for (; isDigit(*p); ++p) {
            // With 6 children, "12" gives 1, then 12, and is refused at the second digit.
            child = child * 10 + static_cast<unsigned>(*p - '0');
            if (child >= pattern.children) // also keeps a long number from wrapping
                return nullptr;
        }
    }
    if (pattern.subtree)
        return *p == '/' ? p + 1 : nullptr;
    return *p == '\0' ? p : nullptr;
}

//! Restores what a handler may have changed in the context.
class ContextGuard
{
public:
    // Must be built before the address is extended, because addressLength marks where the
    // destructor cuts it again.
    ContextGuard(RtData& data, size_t addressLength)
        : data(data), addressLength(addressLength), object(data.object), port(data.port)
    {
    }
    ~ContextGuard()
    {
        data.address[addressLength] = '\0';
        data.object = object;
        data.port = port;
    }
    ContextGuard(const ContextGuard&) = delete;
    ContextGuard& operator=(const ContextGuard&) = delete;

private:
    RtData& data;
    size_t addressLength;
    void* object;
    const Port* port;
};

} // namespace

Port::MetaContainer::MetaContainer(const char* text) : text(text) {}

const char* Port::MetaContainer::operator[](const char* key) const
{
    if (!text || !key)
        return nullptr;
    const char* entry = text;
    while (*entry) {
        // Accepts keys with or without ':', since meta() has already stepped past the first one.
        const char* name = *entry == ':' ? entry + 1 : entry;
        entry += std::strlen(entry) + 1;
        const char* value = "";
        // The value is consumed even when the key differs, so the next round starts at a key and
        // not at this value.
        if (*entry == '=') {
            value = entry + 1;
            entry += std::strlen(entry) + 1;
        }
        if (std::strcmp(name, key) == 0)
            return value;
    }
    return nullptr;
}

Port::MetaContainer Port::meta() const
{
    return MetaContainer(metadata && *metadata == ':' ? metadata + 1 : metadata);
}

Ports::Ports(std::initializer_list<Port> ports) : ports(ports) {}

Ports::~Ports() = default;

void Ports::dispatch(const char* message, RtData& data, bool baseDispatch) const
{
    if (!message)
        return;
    if (baseDispatch) {
        if (*message == '/')
            ++message;
        data.address[0] = '/';
        data.address[1] = '\0';
    }
    const char* types = rtosc_argument_string(message);
    const size_t addressLength = strnlen(data.address, RtData::addressCapacity);
    if (addressLength == RtData::addressCapacity)
        return; // no terminator to extend

    for (const Port& port : ports) {
        if (!port.pattern)
            continue;
        const Pattern pattern = parse(port.pattern);
        const char* served = matchAddress(pattern, message);
        // A type mismatch moves on to the next port, so ports may share a name and differ in their
        // argument lists.
        if (!served || (pattern.lists && !listsAccept(pattern.lists, types)))
            continue;

        const size_t servedLength = static_cast<size_t>(served - message);
        // Leaves room for the terminator: after a base dispatch addressLength is 1, so at most 254
        // served bytes fit in the 256.
        if (servedLength >= RtData::addressCapacity - addressLength)
            return; // the handler's answers would go to a cut address
        ContextGuard guard(data, addressLength);
        std::memcpy(data.address + addressLength, message, servedLength);
        data.address[addressLength + servedLength] = '\0';
        data.port = &port;
        if (port.handler)
            port.handler(message, data);
        // Ends the search even when the port has no handler, so table order decides between
        // overlapping patterns.
        return;
    }
}

namespace detail {

// Tags and values advance separately, because 'b' uses two values and 'T' and 'F' use none: "ibT"
// needs exactly three. On failure args may be partly filled, and send() then drops the answer.
bool packArguments(const char* types, const Value* values, size_t count, rtosc_arg_t* args)
{
    if (!types)
        types = "";
    // send() provides exactly maxArguments entries, so a longer tag string would write past its
    // array.
    if (std::strlen(types) > RtData::maxArguments)
        return false;
    size_t next = 0;
    auto take = [&](const Value*& v) {
        v = next < count ? &values[next++] : nullptr;
        return v != nullptr;
    };
    for (size_t i = 0; types[i]; ++i) {
        rtosc_arg_t& arg = args[i];
        std::memset(&arg, 0, sizeof arg);
        const Value* v;
        switch (types[i]) {
        case 'i':
            if (!take(v) || v->kind != Value::integer)
                return false;
            arg.i = static_cast<int32_t>(v->i);
            break;
        case 'f':
            // Integers are converted here, so a handler may pass 1 for an 'f'; the reverse, a real
            // for an 'i', is refused.
            if (!take(v) || (v->kind != Value::real && v->kind != Value::integer))
                return false;
            arg.f = v->kind == Value::real ? static_cast<float>(v->f) : static_cast<float>(v->i);
            break;
        case 's':
            if (!take(v) || v->kind != Value::text || !v->p)
                return false;
            arg.s = static_cast<const char*>(v->p);
            break;
        case 'b': {
            const Value* length;
            if (!take(length) || length->kind != Value::integer || length->i < 0
                || length->i > INT32_MAX)
                return false;
            // Text is allowed because toValue() files every char pointer under that kind, even
            // when it points at blob bytes. A null pointer passes only with length 0.
            if (!take(v) || (v->kind != Value::pointer && v->kind != Value::text)
                || (length->i > 0 && !v->p))
                return false;
            arg.b.len = static_cast<int32_t>(length->i);
            arg.b.data = static_cast<const uint8_t*>(v->p);
            break;
        }
        case 'T':
            arg.T = 1;
            break;
        case 'F':
            arg.T = 0;
            break;
        default:
            return false;
        }
    }
    // Leftover values mean the tags and the call disagree, so the whole answer is refused.
    return next == count;
}

} // namespace detail

RtData::RtData() : address{}, object(nullptr), port(nullptr) {}

RtData::~RtData() = default;

void RtData::reply(const char*, const char*, const rtosc_arg_t*) {}

void RtData::broadcast(const char*, const char*, const rtosc_arg_t*) {}

} // namespace rtosc
