#include <ports.h>

#include "platform/MessageCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

//! Events of the traced handlers, kept past the end of every static.
std::vector<std::string>& traceLog()
{
    static auto* log = new std::vector<std::string>();
    return *log;
}

//! Rides in a handler's captures: logs "+table" when copied and "~table" when
//! destroyed, so the log shows when tables build and release their records.
struct Trace
{
    const char* table;
    explicit Trace(const char* table) : table(table) {}
    Trace(const Trace& other) : table(other.table) { traceLog().push_back(std::string("+") + table); }
    ~Trace() { traceLog().push_back(std::string("~") + table); }
};

size_t loadedLogSize = 0;

//! After the statics below are gone, the log must end with their handlers'
//! release, table after table in reverse build order, and nothing else.
void checkUnload()
{
    const std::vector<std::string> expected = {"~root", "~vowel", "~formant", "~formant"};
    const std::vector<std::string>& log = traceLog();
    const std::vector<std::string> tail(log.begin() + static_cast<long>(loadedLogSize), log.end());
    if (tail != expected) {
        std::fprintf(stderr, "port tables released out of order:");
        for (const std::string& event : tail)
            std::fprintf(stderr, " %s", event.c_str());
        std::fprintf(stderr, "\n");
        std::_Exit(1);
    }
}

// Registered before the tables exist, so it runs after they are destroyed.
const int unloadCheck = std::atexit(checkUnload);

struct Formant
{
    int freq = 0;
    int amp = 0;
};
struct Vowel
{
    Formant formants[12];
};
struct Record
{
    Vowel vowels[6];
};

//! The child number as a forwarding handler reads it: the decimal number at
//! the address's first digit.
int childNumber(const char* msg)
{
    while (*msg && (*msg < '0' || *msg > '9'))
        ++msg;
    return std::atoi(msg);
}

//! Where the rest of a numbered port's address starts: after the first '/'.
const char* restOf(const char* msg)
{
    const char* slash = std::strchr(msg, '/');
    return slash ? slash + 1 : msg + std::strlen(msg);
}

//! A byte-like port on one int member of the addressed object.
template <int Formant::*field>
rtosc::Port::Handler fieldPort(const char* table)
{
    return [trace = Trace(table)](const char* msg, rtosc::RtData& d) {
        Formant& f = *static_cast<Formant*>(d.object);
        if (rtosc_narguments(msg) == 0) {
            d.reply(d.address, "i", f.*field);
            return;
        }
        f.*field = rtosc_argument(msg, 0).i;
        d.broadcast(d.address, "i", f.*field);
    };
}

//! Forwards to the numbered child through the port's sub-table.
template <typename Parent, typename Child, Child* (*child)(Parent&, int)>
rtosc::Port::Handler forwardingPort(const char* table)
{
    return [trace = Trace(table)](const char* msg, rtosc::RtData& d) {
        d.object = child(*static_cast<Parent*>(d.object), childNumber(msg));
        d.port->subTable->dispatch(restOf(msg), d, false);
    };
}

Vowel* vowelOf(Record& r, int n)
{
    return &r.vowels[n];
}
Formant* formantOf(Vowel& v, int n)
{
    return &v.formants[n];
}

// Three levels built at load, leaf first, as a record's tables are.
const rtosc::Ports formantTable = {
    {"freq::i", ":parameter\0:max\0=127\0", nullptr, fieldPort<&Formant::freq>("formant")},
    {"amp::i", ":parameter\0", nullptr, fieldPort<&Formant::amp>("formant")},
};
const rtosc::Ports vowelTable = {
    {"Pformants#12/", nullptr, &formantTable, forwardingPort<Vowel, Formant, formantOf>("vowel")},
};
const rtosc::Ports rootTable = {
    {"Pvowels#6/", nullptr, &vowelTable, forwardingPort<Record, Vowel, vowelOf>("root")},
};

using osctest::Capture;
using osctest::hex;
using osctest::intArg;
using osctest::message;

// The handlers' copies must already work while the library is still loading.
Record loadRecord;
std::string dispatchAtLoad()
{
    Capture d;
    d.object = &loadRecord;
    const std::vector<char> m = message("Pvowels1/Pformants2/amp", "i", {intArg(9)});
    rootTable.dispatch(m.data(), d, false);
    return d.sent.empty() ? "nothing" : d.sent[0];
}
const std::string loadAnswer = dispatchAtLoad();

const size_t loadMark = loadedLogSize = traceLog().size();

} // namespace

// A table must copy its records: the temporaries die at once, and every
// table is built only after the tables it points to.
TEST(PortsLoad, TablesBuildLeafFirstAndWorkDuringLoad)
{
    std::vector<std::string> built; // tables in the order they first copied a record
    for (size_t k = 0; k < loadMark; ++k) {
        const std::string& event = traceLog()[k];
        if (event[0] == '+' && (built.empty() || built.back() != event.substr(1)))
            built.push_back(event.substr(1));
    }
    EXPECT_EQ(built, (std::vector<std::string>{"formant", "vowel", "root"}));
    EXPECT_EQ(loadAnswer, "broadcast Pvowels1/Pformants2/amp i 9");
    EXPECT_EQ(loadRecord.vowels[1].formants[2].amp, 9);
    // Release order at unload is checked by checkUnload once the statics are gone.
}

// A port must see only the messages its argument lists admit; a mismatch is not delivered.
TEST(PortsMatch, ArgumentLists)
{
    struct Case {
        const char* pattern;
        const char* address;
        const char* types;
        bool delivered;
    };
    const Case cases[] = {
        {"Pfreq::i", "Pfreq", "", true},
        {"Pfreq::i", "Pfreq", "i", true},
        {"Pfreq::i", "Pfreq", "f", false},
        {"Pfreq::i", "Pfreq", "ii", false},
        {"Psequencereversed::T:F", "Psequencereversed", "", true},
        {"Psequencereversed::T:F", "Psequencereversed", "T", true},
        {"Psequencereversed::T:F", "Psequencereversed", "F", true},
        {"Psequencereversed::T:F", "Psequencereversed", "i", false},
        {"Psequencereversed::T:F", "Psequencereversed", "TF", false},
        {"self:", "self", "", true},
        {"self:", "self", "i", false},
        {"paste:b", "paste", "b", true},
        {"paste:b", "paste", "", false},
        {"paste:b", "paste", "bi", false},
        {"paste-array:bi", "paste-array", "bi", true},
        {"paste-array:bi", "paste-array", "b", false},
        {"paste-array:bi", "paste-array", "ib", false},
        {"Pfreq::i", "Pfre", "", false},
        {"Pfreq::i", "Pfreqq", "", false},
        {"Pfreq::i", "Pfreq/", "", false},
        {"Pfreq::i", "pfreq", "", false},
        {"open", "open", "sif", true}, // no lists: any arguments
    };
    const uint8_t blobBytes[4] = {1, 2, 3, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " <- " + c.address + " ," + c.types);
        std::string seen = "not delivered";
        const rtosc::Ports table = {
            {c.pattern, nullptr, nullptr,
             [&seen](const char* msg, rtosc::RtData&) {
                 seen = rtosc_argument_string(msg);
                 for (unsigned k = 0; k < rtosc_narguments(msg); ++k)
                     if (rtosc_type(msg, k) == 'i')
                         seen += " " + std::to_string(rtosc_argument(msg, k).i);
             }},
        };
        std::vector<rtosc_arg_t> args;
        for (const char* t = c.types; *t; ++t) {
            rtosc_arg_t a{};
            if (*t == 'i')
                a.i = 42;
            else if (*t == 's')
                a.s = "x";
            else if (*t == 'b') {
                a.b.len = sizeof blobBytes;
                a.b.data = blobBytes;
            }
            args.push_back(a);
        }
        const std::vector<char> m = message(c.address, c.types, args);
        rtosc::RtData d;
        table.dispatch(m.data(), d, false);
        std::string expected = c.delivered ? c.types : "not delivered";
        if (c.delivered)
            for (const char* t = c.types; *t; ++t)
                if (*t == 'i')
                    expected += " 42";
        EXPECT_EQ(seen, expected);
    }
}

// Same-named ports must split by argument list, and the first match alone is served.
TEST(PortsMatch, FirstMatchingPortServes)
{
    std::string served;
    auto mark = [&served](const char* name) {
        return [&served, name](const char*, rtosc::RtData&) { served += name; };
    };
    const rtosc::Ports table = {
        {"Pvowels:", nullptr, nullptr, mark("block ")},
        {"Pvowels#6/", nullptr, nullptr, mark("child ")},
        {"v:i", nullptr, nullptr, mark("int ")},
        {"v:f", nullptr, nullptr, mark("float ")},
        {"v:f", nullptr, nullptr, mark("second-float ")},
    };
    rtosc_arg_t f{};
    f.f = 1.0f;
    const std::vector<std::vector<char>> messages = {
        message("Pvowels", ""), message("Pvowels3/x", ""), message("Pvowels", "i", {intArg(1)}),
        message("v", "i", {intArg(1)}), message("v", "f", {f}),
    };
    rtosc::RtData d;
    for (const std::vector<char>& m : messages)
        table.dispatch(m.data(), d, false);
    EXPECT_EQ(served, "block child int float ");
}

// A numbered child must be 0..N-1, and its handler must get the number and the rest of the address.
TEST(PortsMatch, NumberedChildren)
{
    struct Case {
        const char* address;
        const char* seen; // "number rest served-address", or null when refused
    };
    const Case cases[] = {
        {"Pvowels0/x", "0 x Pvowels0/"},
        {"Pvowels5/Pformants11/amp", "5 Pformants11/amp Pvowels5/"},
        {"Pvowels3/", "3  Pvowels3/"},
        {"Pvowels6/x", nullptr},
        {"Pvowels12/x", nullptr},
        {"Pvowels99999999999999999999/x", nullptr},
        {"Pvowels/x", nullptr},
        {"Pvowels5", nullptr},
        {"Pvowels5x/y", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::string seen;
        int argument = 0;
        const rtosc::Ports table = {
            {"Pvowels#6/", nullptr, nullptr,
             [&](const char* msg, rtosc::RtData& d) {
                 const char* rest = restOf(msg);
                 seen = std::to_string(childNumber(msg)) + " " + rest + " " + d.address;
                 ASSERT_EQ(rtosc_narguments(rest), 1u);
                 argument = rtosc_argument(rest, 0).i;
             }},
        };
        const std::vector<char> m = message(c.address, "i", {intArg(-7)});
        rtosc::RtData d;
        table.dispatch(m.data(), d, false);
        EXPECT_EQ(seen, c.seen ? c.seen : "");
        EXPECT_EQ(argument, c.seen ? -7 : 0);
    }
}

// Forwarding through two numbered levels must reach exactly one leaf, answer
// under its full address and leave the caller's context as it was.
TEST(PortsDispatch, NestedChildrenReachTheLeaf)
{
    struct Case {
        const char* prefix;
        bool base;
        const char* address;
        int value; // -1: a query
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"", false, "Pvowels2/Pformants5/amp", 100, {"broadcast Pvowels2/Pformants5/amp i 100"}},
        {"", false, "Pvowels2/Pformants5/amp", -1, {"reply Pvowels2/Pformants5/amp i 0"}},
        {"/filter/", false, "Pvowels5/Pformants11/freq", 3, {"broadcast /filter/Pvowels5/Pformants11/freq i 3"}},
        {"stale", true, "/Pvowels0/Pformants0/amp", 1, {"broadcast /Pvowels0/Pformants0/amp i 1"}},
        {"", false, "Pvowels2/Pformants12/amp", 100, {}},
        {"", false, "Pvowels6/Pformants0/amp", 100, {}},
        {"", false, "Pvowels2/Pformants5/q", 100, {}},
        {"", false, "Pvowels2/Pformants5/amp/", 100, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prefix) + c.address);
        Record record;
        Record before = record;
        Capture d;
        std::strcpy(d.address, c.prefix);
        d.object = &record;
        const std::vector<char> m =
            c.value < 0 ? message(c.address, "") : message(c.address, "i", {intArg(c.value)});
        rootTable.dispatch(m.data(), d, c.base);
        EXPECT_EQ(d.sent, c.sent);
        EXPECT_STREQ(d.address, c.base ? "/" : c.prefix);
        EXPECT_EQ(d.object, &record);
        EXPECT_EQ(d.port, nullptr);

        int changed = 0;
        for (int v = 0; v < 6; ++v)
            for (int f = 0; f < 12; ++f) {
                const Formant& now = record.vowels[v].formants[f];
                const Formant& old = before.vowels[v].formants[f];
                changed += (now.amp != old.amp) + (now.freq != old.freq);
            }
        EXPECT_EQ(changed, c.value > 0 && !c.sent.empty() ? 1 : 0);
    }
}

// A served address that would overrun the context's buffer must not be delivered.
TEST(PortsDispatch, AddressMustFitTheContext)
{
    int calls = 0;
    const rtosc::Ports table = {{"Pfreq::i", nullptr, nullptr, [&calls](const char*, rtosc::RtData&) { ++calls; }}};
    const std::vector<char> m = message("Pfreq", "");
    for (size_t prefix : {rtosc::RtData::addressCapacity - 6, rtosc::RtData::addressCapacity - 5}) {
        rtosc::RtData d;
        std::memset(d.address, 'x', prefix);
        table.dispatch(m.data(), d, false);
        EXPECT_EQ(d.address[prefix], '\0');
    }
    EXPECT_EQ(calls, 1); // 250 + "Pfreq" fits with its terminator, 251 does not
}

// Lookups must find the first matching key's value and tell a valueless key from an absent one.
TEST(PortsMetadata, LookupByKey)
{
    const rtosc::Port freq{"Pfreq::i", ":parameter\0:min\0=0\0:max\0=127\0:documentation\0=Center Freq\0",
                           nullptr, nullptr};
    const rtosc::Port self{"self:", ":internal\0:class\0=FilterParams\0:min\0=1\0:min\0=2\0", nullptr, nullptr};
    const rtosc::Port bare{"Pvowels#6/", nullptr, nullptr, nullptr};
    struct Case {
        const rtosc::Port& port;
        const char* key;
        const char* value; // null: absent
    };
    const Case cases[] = {
        {freq, "parameter", ""},
        {freq, "min", "0"},
        {freq, "max", "127"},
        {freq, "documentation", "Center Freq"},
        {freq, "internal", nullptr},
        {freq, "mi", nullptr},
        {freq, "Center Freq", nullptr}, // a value is not a key
        {freq, ":min", nullptr},
        {self, "internal", ""},
        {self, "class", "FilterParams"},
        {self, "min", "1"},
        {bare, "min", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port.pattern) + " [" + c.key + "]");
        const char* value = c.port.meta()[c.key];
        if (c.value)
            EXPECT_STREQ(value, c.value);
        else
            EXPECT_EQ(value, nullptr);
        // A view of the whole text, leading ':' included, reads the same.
        const char* whole = rtosc::Port::MetaContainer(c.port.metadata)[c.key];
        EXPECT_EQ(whole, value);
    }
}

// Answers must reach the context as encodable messages with the values given,
// and values that do not fit their type text must send nothing.
TEST(PortsAnswers, ReplyAndBroadcast)
{
    struct Thing
    {
        unsigned char Pfreq = 64;
        bool Psequencereversed = true;
    } thing;
    const rtosc::Ports table = {
        {"Pfreq::i", ":min\0=0\0:max\0=127\0", nullptr,
         [](const char* msg, rtosc::RtData& d) {
             Thing& t = *static_cast<Thing*>(d.object);
             if (!rtosc_narguments(msg)) {
                 d.reply(d.address, "i", t.Pfreq);
                 return;
             }
             const unsigned char v = static_cast<unsigned char>(rtosc_argument(msg, 0).i);
             if (v != t.Pfreq)
                 d.reply("undo_change", "sii", d.address, t.Pfreq, v);
             t.Pfreq = v;
             d.broadcast(d.address, "i", v);
         }},
        {"Psequencereversed::T:F", nullptr, nullptr,
         [](const char* msg, rtosc::RtData& d) {
             Thing& t = *static_cast<Thing*>(d.object);
             if (!rtosc_narguments(msg)) {
                 d.reply(d.address, t.Psequencereversed ? "T" : "F");
                 return;
             }
             d.broadcast(d.address, rtosc_argument_string(msg));
             t.Psequencereversed = rtosc_argument(msg, 0).T;
         }},
        {"self:", nullptr, nullptr,
         [](const char*, rtosc::RtData& d) {
             void* self = d.object;
             d.reply(d.address, "b", sizeof self, &self);
         }},
        {"preset-type:", nullptr, nullptr, [](const char*, rtosc::RtData& d) { d.reply(d.address, "s", "Pfilter"); }},
        {"octavesfreq:", nullptr, nullptr, [](const char*, rtosc::RtData& d) { d.reply(d.address, "f", 10.25f); }},
        {"unfit:", nullptr, nullptr,
         [](const char*, rtosc::RtData& d) {
             const uint8_t bytes[2] = {0, 0};
             d.reply(d.address, "i", "text");
             d.reply(d.address, "ii", 1);
             d.reply(d.address, "i", 1, 2);
             d.reply(d.address, "q", 1);
             d.reply(d.address, "f", "1.0");
             d.reply(d.address, "s", static_cast<const char*>(nullptr));
             d.reply(d.address, "b", -1, bytes);
             d.reply(d.address, "b", bytes);
             d.broadcast(d.address, std::string(rtosc::RtData::maxArguments + 1, 'T').c_str());
         }},
    };
    void* thingAddress = &thing;
    struct Case {
        const char* address;
        const char* types;
        int value;
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"Pfreq", "", 0, {"reply Pfreq i 64"}},
        {"Pfreq", "i", 127, {"reply undo_change sii Pfreq 64 127", "broadcast Pfreq i 127"}},
        {"Pfreq", "i", 127, {"broadcast Pfreq i 127"}},
        {"Psequencereversed", "", 0, {"reply Psequencereversed T"}},
        {"Psequencereversed", "F", 0, {"broadcast Psequencereversed F"}},
        {"Psequencereversed", "", 0, {"reply Psequencereversed F"}},
        {"self", "", 0, {"reply self b " + hex(&thingAddress, sizeof thingAddress)}},
        {"preset-type", "", 0, {"reply preset-type s Pfilter"}},
        {"octavesfreq", "", 0, {"reply octavesfreq f 10.25"}},
        {"unfit", "", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " ," + c.types);
        Capture d;
        d.object = &thing;
        const std::vector<char> m = message(c.address, c.types, {intArg(c.value)});
        table.dispatch(m.data(), d, false);
        EXPECT_EQ(d.sent, c.sent);
    }
    rtosc::RtData silent; // the base context drops answers
    silent.object = &thing;
    table.dispatch(message("Pfreq", "").data(), silent, false);
}
