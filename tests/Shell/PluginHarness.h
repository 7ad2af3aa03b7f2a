#pragma once

// Loading a built plug-in through our VST 2 host, as a real host would,
// speaking to its parameters in the effect's own byte scale, and checking
// what every deliverable shows a host before it processes anything.

#include "PluginParameter.h"
#include "VstHost.h"

#include "Effect/EffectRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace harness {

using effectrig::noise;
using effectrig::Signal;

inline std::string pluginPath(const std::string& deliverable)
{
    return std::string(MORV_PLUGIN_DIR) + "/" + deliverable + ".so";
}

//! The test build of a deliverable: one more host parameter, after the
//! table, loads a built-in program.
inline std::string programSelectorPath(const std::string& deliverable)
{
    return std::string(MORV_TEST_PLUGIN_DIR) + "/" + deliverable + ".so";
}

//! A private copy of a plug-in library, loaded on its own: a library's
//! instances share one random generator, so an instance compared sample for
//! sample with a model must come from a fresh library.
class LibraryCopy
{
public:
    explicit LibraryCopy(const std::string& original)
    {
        static int copies = 0;
        path = std::filesystem::path(::testing::TempDir())
               / ("morv-" + std::to_string(::getpid()) + "-" + std::to_string(++copies) + "-"
                  + std::filesystem::path(original).filename().string());
        std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
        library = std::make_unique<morvhost::Library>(path.string());
    }
    ~LibraryCopy()
    {
        library.reset();
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    LibraryCopy(const LibraryCopy&) = delete;
    LibraryCopy& operator=(const LibraryCopy&) = delete;

    //! Opens an instance and switches it on.
    std::unique_ptr<morvhost::Instance> open(int blockSize, double sampleRate)
    {
        auto fx = library->open(blockSize, sampleRate);
        fx->resume();
        return fx;
    }

private:
    std::filesystem::path path;
    std::unique_ptr<morvhost::Library> library;
};

//! One library with one opened instance (closed before the library).
struct LoadedPlugin
{
    explicit LoadedPlugin(const std::string& deliverable, int blockSize = 512,
                          double sampleRate = 44100.0)
        : library(pluginPath(deliverable)), fx(library.open(blockSize, sampleRate))
    {
    }
    ~LoadedPlugin() { fx.reset(); }

    //! Writes the normalised value that the framework maps onto value.
    void setValue(int index, const PluginParameter& row, float value)
    {
        fx->setParameter(index, (value - row.min) / (row.max - row.min));
    }
    //! The parameter's value in its declared range, as the shell reports it.
    float value(int index, const PluginParameter& row)
    {
        return row.min + fx->getParameter(index) * (row.max - row.min);
    }

    morvhost::Library library;
    std::unique_ptr<morvhost::Instance> fx;
};

//! What tells one deliverable from another before it processes anything.
struct Identity
{
    const char* effectName;
    const char* product;
    const char* uniqueId; //!< the four characters
    int parameters;
};

//! The identity as a host reads it: the deliverable's own and what all of
//! them share (maker, version, stereo in and out, one program).
inline void expectIdentity(morvhost::Instance& fx, const Identity& expected)
{
    SCOPED_TRACE(expected.effectName);
    EXPECT_EQ(fx.effectName(), expected.effectName);
    EXPECT_EQ(fx.vendor(), "Morvanex Team");
    EXPECT_EQ(fx.product(), expected.product);
    EXPECT_EQ(fx.vendorVersion(), 132356);
    EXPECT_EQ(fx.uniqueIdString(), expected.uniqueId);
    EXPECT_EQ(fx.numInputs(), 2);
    EXPECT_EQ(fx.numOutputs(), 2);
    EXPECT_EQ(fx.numPrograms(), 1);
    EXPECT_EQ(fx.numParams(), expected.parameters);
}

//! The binding's name field, its terminator included: "L/R Cross|Offset"
//! reaches the host as "L/R Cross|Offse".
constexpr size_t nameBytes = 16;

//! The host's view of each row of a parameter table: its name as the binding
//! cuts it, no unit, automation as the row's hints say, and a fresh value
//! equal to the row's default.
inline void expectParameters(LoadedPlugin& plugin, const PluginParameter* rows, int count)
{
    // A normalised single-precision value scaled back over a range of up to 127.
    constexpr float freshValueTolerance = 1e-4f;
    morvhost::Instance& fx = *plugin.fx;
    ASSERT_EQ(fx.numParams(), count);
    for (int i = 0; i < count; ++i)
    {
        const PluginParameter& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(fx.paramName(i), std::string(row.name).substr(0, nameBytes - 1));
        EXPECT_EQ(fx.paramLabel(i), "");
        EXPECT_EQ(fx.isAutomatable(i), (row.hints & PluginParameter::automatable) != 0);
        EXPECT_NEAR(plugin.value(i, row), row.def, freshValueTolerance);
    }
}

//! Unit impulses at frame 0 on the chosen channels.
inline Signal impulse(size_t frames, bool left = true, bool right = true)
{
    Signal s(frames);
    if (frames > 0)
    {
        s.l[0] = left ? 1.0f : 0.0f;
        s.r[0] = right ? 1.0f : 0.0f;
    }
    return s;
}

//! Processes the whole signal in host blocks of hostBlock frames.
inline Signal process(morvhost::Instance& fx, const Signal& in, size_t hostBlock)
{
    Signal out(in.frames());
    for (size_t start = 0; start < in.frames(); start += hostBlock)
    {
        const size_t n = std::min(hostBlock, in.frames() - start);
        const float* inputs[2] = {in.l.data() + start, in.r.data() + start};
        float* outputs[2] = {out.l.data() + start, out.r.data() + start};
        fx.process(inputs, outputs, static_cast<int32_t>(n));
    }
    return out;
}

//! The first frame where the two differ, or -1.
inline long firstDifference(const Signal& a, const Signal& b)
{
    for (size_t t = 0; t < a.frames() && t < b.frames(); ++t)
        if (a.l[t] != b.l[t] || a.r[t] != b.r[t])
            return static_cast<long>(t);
    return a.frames() == b.frames() ? -1 : static_cast<long>(std::min(a.frames(), b.frames()));
}

inline bool allFinite(const Signal& s)
{
    for (size_t i = 0; i < s.frames(); ++i)
        if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i]))
            return false;
    return true;
}

//! Writes a program's row (effect parameters 2 on) through the host
//! parameters, expects each to read back as its byte, and returns the
//! plug-in's output for the input, processed in host blocks of hostBlock frames.
template <size_t Columns>
Signal processProgram(LoadedPlugin& plugin, const PluginParameter* rows,
                      const unsigned char (&program)[Columns], const Signal& in, size_t hostBlock)
{
    morvhost::Instance& fx = *plugin.fx;
    for (int i = 0; i < fx.numParams(); ++i)
        plugin.setValue(i, rows[i], program[i + 2]);
    for (int i = 0; i < fx.numParams(); ++i)
        EXPECT_EQ(std::lround(plugin.value(i, rows[i])), program[i + 2]) << "parameter " << i;
    return process(fx, in, hostBlock);
}

} // namespace harness
