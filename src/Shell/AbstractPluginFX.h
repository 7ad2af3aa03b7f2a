#pragma once

#include "DistrhoPlugin.hpp"

#include "BlockAdapter.h"
#include "PluginParameter.h"
#include "ScopedFlushToZero.h"

#include "Effect/Effect.h"
#include "Misc/Allocator.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

static_assert(PluginParameter::automatable == kParameterIsAutomatable, "hint bits");
static_assert(PluginParameter::boolean == kParameterIsBoolean, "hint bits");
static_assert(PluginParameter::integer == kParameterIsInteger, "hint bits");

//! The plug-in shell: adapts one effect of class T to the framework.
//!
//! Owns the effect, its two wet buffers and the pool it allocates from. Host
//! parameter i drives effect parameter i + 2 (volume and panning stay at 127
//! and 64). Each output frame is half the input plus half the effect's output.
//! The effect is rebuilt whenever the sample rate or block size changes. No
//! exception from the effect reaches the host: an effect that cannot be built
//! leaves the plug-in passing its input through until a later rebuild works.
template <class T>
class AbstractPluginFX : public DISTRHO::Plugin
{
public:
    //! Largest block size and sample rate the shell builds an effect for.
    static constexpr uint32_t maxBlockFrames = 1u << 20;
    static constexpr double maxSampleRateHz = 2147483647.0;

    AbstractPluginFX(uint32_t ncontrols, uint32_t nprograms)
        : Plugin(ncontrols - 2, nprograms, 0), paramCount(ncontrols - 2), programCount(nprograms),
          bufferSize(getBufferSize()), sampleRate(getSampleRate()),
          adapter(blockSizeSupported() ? bufferSize : 0),
          hostValues(paramCount, unknownValue)
    {
        allocateWetBuffers();
        doReinit(true);
    }

    ~AbstractPluginFX() override
    {
        delete effect;
        effect = nullptr;
        delete[] efxoutl;
        delete[] efxoutr;
    }

protected:
    // -------------------------------------------------------------------
    // Information

    const char* getMaker() const noexcept override { return "Morvanex Team"; }
    const char* getHomePage() const override { return "https://morvanex.invalid/plugins"; }
    const char* getLicense() const noexcept override { return "GPL v2"; }
    uint32_t getVersion() const noexcept override { return d_version(2, 5, 4); }

    // -------------------------------------------------------------------
    // Init

    //! Fills a parameter description from row index of the plug-in's table;
    //! an index past the table is left alone.
    template <size_t Rows>
    static void describeParameter(const PluginParameter (&table)[Rows], uint32_t index,
                                  DISTRHO::Parameter& parameter)
    {
        if (index >= Rows)
            return;
        const PluginParameter& row = table[index];
        parameter.hints = row.hints;
        parameter.name = row.name;
        parameter.symbol = row.symbol;
        parameter.unit = "";
        parameter.ranges.def = row.def;
        parameter.ranges.min = row.min;
        parameter.ranges.max = row.max;
    }

    //! Names program index from the plug-in's table; an index past the table
    //! leaves the name unchanged.
    template <size_t Rows>
    static void nameProgram(const char* const (&names)[Rows], uint32_t index, DISTRHO::String& name)
    {
        if (index < Rows)
            name = names[index];
    }

    // -------------------------------------------------------------------
    // Internal data

    float getParameterValue(uint32_t index) const override
    {
        if (index >= paramCount)
            return 0.0f;
        if (effect != nullptr)
            return effect->getpar(static_cast<int>(index) + 2);
        // Without an effect the host still sees what a new one would get.
        return hostValues[index] == unknownValue ? T::presets[0][index + 2] : hostValues[index];
    }

    void setParameterValue(uint32_t index, float value) override
    {
        if (index >= paramCount)
            return;
        // NaN compares false, so it lands on 0 with the negative values.
        const float x = value > 0.0f ? (value > 127.0f ? 127.0f : value) : 0.0f;
        const unsigned char byte = static_cast<unsigned char>(x + 0.5f);
        if (effect == nullptr)
        {
            hostValues[index] = byte;
            return;
        }
        changeParameter(static_cast<int>(index) + 2, byte);
    }

    void loadProgram(uint32_t index) override
    {
        if (effect == nullptr)
            return;
        const unsigned char program = static_cast<unsigned char>(index);
        applyProgram(program);
        forceVolumeAndPanning();
    }

    // -------------------------------------------------------------------
    // Process

    void activate() override
    {
        adapter.reset();
        if (effect != nullptr)
            effect->cleanup();
    }

    void run(const float** inputs, float** outputs, uint32_t frames) override
    {
        if (effect == nullptr)
        {
            for (int c = 0; c < 2; ++c)
                if (outputs[c] != inputs[c])
                    std::memmove(outputs[c], inputs[c], frames * sizeof(float));
            return;
        }
        const ScopedFlushToZero flushDenormals;
        adapter.process(*effect, inputs, outputs, frames);
    }

    // -------------------------------------------------------------------
    // Callbacks

    void bufferSizeChanged(uint32_t newBufferSize) override
    {
        if (newBufferSize == bufferSize)
            return;
        bufferSize = newBufferSize;
        delete[] efxoutl;
        delete[] efxoutr;
        efxoutl = efxoutr = nullptr;
        allocateWetBuffers();
        adapter.resize(blockSizeSupported() ? bufferSize : 0);
        doReinit(false);
    }

    void sampleRateChanged(double newSampleRate) override
    {
        if (newSampleRate == sampleRate)
            return;
        sampleRate = newSampleRate;
        doReinit(false);
    }

    //! Destroys the effect, if any, and builds a new one at the current sample
    //! rate and block size with the host-visible parameters it had.
    void doReinit(bool first)
    {
        const bool hadEffect = effect != nullptr;
        if (hadEffect)
        {
            for (uint32_t i = 0; i < paramCount; ++i)
                hostValues[i] = effect->getpar(static_cast<int>(i) + 2);
            delete effect;
            effect = nullptr;
        }

        if (!buildEffect())
            return;

        if (first || !everBuilt)
            applyProgram(0);
        for (uint32_t i = 0; i < paramCount; ++i)
        {
            if (hostValues[i] == unknownValue)
                continue;
            const unsigned char byte = static_cast<unsigned char>(hostValues[i]);
            changeParameter(static_cast<int>(i) + 2, byte);
        }
        forceVolumeAndPanning();
        everBuilt = true;
    }

private:
    static constexpr int unknownValue = -1;

    bool blockSizeSupported() const { return bufferSize >= 1 && bufferSize <= maxBlockFrames; }

    //! Zeroed wet buffers of one block; none for a block size the shell refuses.
    void allocateWetBuffers()
    {
        if (!blockSizeSupported())
            return;
        efxoutl = new float[bufferSize]();
        efxoutr = new float[bufferSize]();
    }

    //! Builds the allocator when missing and the effect; reports a failure
    //! once on standard error and leaves the effect absent.
    bool buildEffect()
    {
        std::string problem;
        if (!blockSizeSupported())
            problem = "unsupported block size";
        else if (!(sampleRate >= 1.0 && sampleRate <= maxSampleRateHz))
            problem = "unsupported sample rate";
        else
        {
            problem = guarded([&] {
                if (!allocator)
                    allocator.emplace();
                effect = new T(EffectParams(*allocator, false, efxoutl, efxoutr, 0,
                                            static_cast<unsigned int>(sampleRate),
                                            static_cast<int>(bufferSize), nullptr));
            });
            if (problem.empty())
                return true;
        }
        effect = nullptr;
        std::fprintf(stderr, "%s: cannot build the effect at %g Hz with %u-frame blocks (%s); passing audio through\n",
                     getName(), sampleRate, bufferSize, problem.c_str());
        return false;
    }

    void forceVolumeAndPanning()
    {
        changeParameter(0, 127);
        changeParameter(1, 64);
    }

    //! Runs one change on the effect and returns "" or what went wrong: no
    //! exception goes further (the effect stays processable).
    template <class Change>
    static std::string guarded(Change change)
    {
        try
        {
            change();
            return {};
        }
        catch (const std::bad_alloc&)
        {
            return "out of memory";
        }
        catch (const std::exception& e)
        {
            return e.what();
        }
        catch (const char* text)
        {
            return text;
        }
        catch (...)
        {
            return "unknown error";
        }
    }

    void changeParameter(int npar, unsigned char value)
    {
        const std::string problem = guarded([&] { effect->changepar(npar, value); });
        if (!problem.empty())
            std::fprintf(stderr, "%s: parameter %d could not be set to %u (%s)\n", getName(), npar,
                         value, problem.c_str());
    }

    void applyProgram(unsigned char program)
    {
        const std::string problem = guarded([&] { effect->setpreset(program); });
        if (!problem.empty())
            std::fprintf(stderr, "%s: program %u could not be loaded (%s)\n", getName(), program,
                         problem.c_str());
    }

    const uint32_t paramCount;
    const uint32_t programCount;
    uint32_t bufferSize;
    double sampleRate;
    T* effect = nullptr;
    float* efxoutl = nullptr;
    float* efxoutr = nullptr;
    std::optional<AllocatorClass> allocator;

    BlockAdapter adapter;
    //! Host parameter values kept across a rebuild, and while no effect exists.
    std::vector<int> hostValues;
    bool everBuilt = false;
};
