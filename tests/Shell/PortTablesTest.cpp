// The filter parameter record's port tables in the built plug-ins: the
// deliverables that carry the filter family must build them when they are
// loaded, the others must not carry them at all.

#include "Parameters/FilterParams.h"
#include "platform/MessageCapture.h"

#include <ports.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string pluginPath(const std::string& deliverable)
{
    return std::string(MORV_PLUGIN_DIR) + "/" + deliverable + ".so";
}

//! The defined symbols of a library's static symbol table (hidden ones
//! included), by demangled name, with their offsets from the load address.
std::map<std::string, uintptr_t> definedSymbols(const std::string& path)
{
    std::map<std::string, uintptr_t> symbols;
    const std::string command = std::string(MORV_NM) + " -C --defined-only '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return symbols;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
    {
        char* end = nullptr;
        const uintptr_t offset = std::strtoull(line, &end, 16);
        std::string rest(end);
        if (rest.size() < 3 || rest[0] != ' ' || rest[2] != ' ')
            continue;
        rest = rest.substr(3);
        if (!rest.empty() && rest.back() == '\n')
            rest.pop_back();
        symbols.emplace(rest, offset);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

bool hasSymbolOf(const std::map<std::string, uintptr_t>& symbols, const std::string& prefix)
{
    const auto it = symbols.lower_bound(prefix);
    return it != symbols.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

struct Deliverable
{
    const char* name;
    bool carriesFilters;
};

void PrintTo(const Deliverable& d, std::ostream* os)
{
    *os << d.name;
}

class PortTables : public ::testing::TestWithParam<Deliverable>
{
};

} // namespace

// A static library's unreferenced units are dropped at link time, and with
// them the tables' construction at load; deliverables without the filter
// family must not grow it.
TEST_P(PortTables, BuiltAtLoadWhereTheFilterFamilyIs)
{
    const Deliverable& plugin = GetParam();
    const std::string path = pluginPath(plugin.name);
    const std::map<std::string, uintptr_t> symbols = definedSymbols(path);
    // The entry point, under either name a host looks for.
    const char* entryName = symbols.count("VSTPluginMain") ? "VSTPluginMain" : "main";
    ASSERT_TRUE(symbols.count(entryName)) << "no symbol table read from " << path;

    if (!plugin.carriesFilters)
    {
        EXPECT_FALSE(hasSymbolOf(symbols, "FilterParams::"));
        EXPECT_FALSE(hasSymbolOf(symbols, "XMLwrapper::"));
        return;
    }
    // The whole family, not only what the effect reaches.
    for (const char* unit : {"FilterParams::ports", "XMLwrapper::", "PresetsStore::", "PresetsArray::",
                             "FormantFilter::", "SVFilter::", "AnalogFilter::", "Filter::generate"})
        EXPECT_TRUE(hasSymbolOf(symbols, unit)) << unit;
    ASSERT_TRUE(symbols.count("FilterParams::ports"));

    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    void* entry = dlsym(library, entryName);
    Dl_info info{};
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(dladdr(entry, &info), 0);
    const auto* base = static_cast<const char*>(info.dli_fbase);
    // The symbol table's offsets must place the entry where the loader did.
    ASSERT_EQ(static_cast<const char*>(entry) - base, static_cast<ptrdiff_t>(symbols.at(entryName)));

    // The plug-in's own tables, as its load built them.
    const auto& table = *reinterpret_cast<const rtosc::Ports*>(base + symbols.at("FilterParams::ports"));
    ASSERT_EQ(table.size(), 23u);
    EXPECT_STREQ(table[0].pattern, "self:");
    EXPECT_STREQ(table[22].pattern, "octavesfreq:");
    const rtosc::Ports* vowels = table[20].subTable;
    ASSERT_NE(vowels, nullptr);
    ASSERT_EQ(vowels->size(), 1u);
    ASSERT_NE((*vowels)[0].subTable, nullptr);
    EXPECT_EQ((*vowels)[0].subTable->size(), 3u);

    // Its handlers serve a record through both forwarding levels.
    FilterParams record(nullptr);
    osctest::Capture d;
    d.object = &record;
    table.dispatch(osctest::message("Pvowels1/Pformants4/q", "i", {osctest::intArg(7)}).data(), d, false);
    EXPECT_EQ(record.Pvowels[1].Pformants[4].q, 7);
    EXPECT_TRUE(record.changed);

    dlclose(library);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, PortTables,
                         ::testing::Values(Deliverable{"MorvEcho", false}, Deliverable{"MorvPhaser", false},
                                           Deliverable{"MorvChorus", false}, Deliverable{"MorvAlienWah", false},
                                           Deliverable{"MorvReverb", true}, Deliverable{"MorvDistortion", true},
                                           Deliverable{"MorvDynamicFilter", true}),
                         [](const ::testing::TestParamInfo<Deliverable>& info) { return std::string(info.param.name); });
