#pragma once

// Loading a built plug-in through our VST 2 host, as a real host would, and
// speaking to its parameters in the effect's own byte scale.

#include "PluginParameter.h"
#include "VstHost.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace harness {

inline std::string pluginPath(const std::string& deliverable)
{
    return std::string(MORV_PLUGIN_DIR) + "/" + deliverable + ".so";
}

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

//! A stereo signal.
struct Signal
{
    explicit Signal(size_t frames = 0) : l(frames, 0.0f), r(frames, 0.0f) {}
    size_t frames() const { return l.size(); }
    std::vector<float> l, r;
};

//! Uniform noise in [-amplitude, amplitude) from a fixed seed.
inline Signal noise(size_t frames, uint32_t seed = 1, float amplitude = 0.5f)
{
    Signal s(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        s.l[i] = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * amplitude;
        seed = seed * 1664525u + 1013904223u;
        s.r[i] = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * amplitude;
    }
    return s;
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

inline bool allFinite(const Signal& s)
{
    for (size_t i = 0; i < s.frames(); ++i)
        if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i]))
            return false;
    return true;
}

} // namespace harness
