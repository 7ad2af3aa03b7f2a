#pragma once

#include "DistrhoPlugin.hpp"

#include "BlockCursor.h"
#include "FiniteInput.h"
#include "ParameterRequests.h"
#include "PluginParameter.h"
#include "ScopedFlushToZero.h"

#include "Effect/Effect.h"
#include "Misc/Allocator.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

// Test builds of the plug-ins add one host parameter after the table that
// loads a built-in program, which the framework's VST 2 binding never does.
#ifndef MORV_PROGRAM_SELECTOR
#define MORV_PROGRAM_SELECTOR 0
#endif

class AbsTime;

static_assert(PluginParameter::automatable == kParameterIsAutomatable, "hint bits");
static_assert(PluginParameter::boolean == kParameterIsBoolean, "hint bits");
static_assert(PluginParameter::integer == kParameterIsInteger, "hint bits");

//! The plug-in shell: adapts one effect of class T to the framework.
//!
//! Owns the effect, its two wet buffers and the pool it allocates from. Host
//! parameter i drives effect parameter i + 2 (volume and panning stay at 127
//! and 64). Each output frame is half the input plus half the effect's output.
//! Host blocks of any length continue the effect's blocks where the last one
//! stopped, with no added delay. The effect is rebuilt whenever the sample
//! rate or block size changes. No exception from the effect reaches the host:
//! an effect that cannot be built leaves the plug-in passing its input through
//! until a later rebuild works.
//!
//! Threads: parameter writes and program loads may come from any thread, also
//! while run() is in progress. They are only recorded there, in the order
//! made; the processing thread applies them one by one at the next effect
//! block boundary (or activate() or a rebuild does, whichever comes first),
//! so no change ever races the audio path. Sample-rate and block-size changes
//! and activation should come while no run() is in progress, but nothing
//! enforces that: they wait for a run() in progress to end, and a run() that
//! meets one of them passes its input through.
template <class T>
class AbstractPluginFX : public DISTRHO::Plugin
{
public:
    //! Largest block size and sample rate the shell builds an effect for.
    static constexpr uint32_t maxBlockFrames = 1u << 20;
    static constexpr double maxSampleRateHz = 2147483647.0;

    //! Host parameters after the effect's own (0, or 1 in test builds).
    static constexpr uint32_t programSelectors = MORV_PROGRAM_SELECTOR ? 1 : 0;

    AbstractPluginFX(uint32_t ncontrols, uint32_t nprograms)
        : Plugin(ncontrols - 2 + programSelectors, nprograms, 0), paramCount(ncontrols - 2),
          programCount(nprograms),
          bufferSize(getBufferSize()), sampleRate(getSampleRate()),
          requests(paramCount, &T::presets[0][2]), failureReported(ncontrols, false)
    {
        wetBuffersRefused = !takeWetBuffers(efxoutl, efxoutr);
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
    //! an index past the table is left alone (but for a test build's program
    //! selector).
    template <size_t Rows>
    void describeParameter(const PluginParameter (&table)[Rows], uint32_t index,
                           DISTRHO::Parameter& parameter) const
    {
        if (programSelectors != 0 && index == Rows)
        {
            parameter.hints = PluginParameter::automatable | PluginParameter::integer;
            parameter.name = "Program";
            parameter.symbol = "program";
            parameter.ranges.def = 0.0f;
            parameter.ranges.min = 0.0f;
            parameter.ranges.max = static_cast<float>(programCount - 1);
            return;
        }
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

    //! Any thread: the value last written, or once it is applied, the
    //! effect's own (which its laws may have adjusted).
    float getParameterValue(uint32_t index) const override
    {
        if (programSelectors != 0 && index == paramCount)
            return selectedProgram.load(std::memory_order_relaxed);
        return index < paramCount ? requests.shown(index) : 0.0f;
    }

    //! Any thread: recorded, applied at the next effect block boundary. NaN
    //! is ignored; other values are clamped to 0..127 and rounded half up.
    void setParameterValue(uint32_t index, float value) override
    {
        if (index >= paramCount + programSelectors || std::isnan(value))
            return;
        const float x = value > 0.0f ? (value > 127.0f ? 127.0f : value) : 0.0f;
        const auto byte = static_cast<unsigned char>(x + 0.5f);
        if (index == paramCount)
            loadProgram(byte);
        else
            requests.request(index, byte);
    }

    //! Any thread: recorded like a parameter write.
    void loadProgram(uint32_t index) override
    {
        selectedProgram.store(static_cast<unsigned char>(index), std::memory_order_relaxed);
        requests.requestProgram(static_cast<unsigned char>(index));
    }

    // -------------------------------------------------------------------
    // Process

    void activate() override
    {
        const Exclusive section(*this);
        cursor.reset();
        if (effect == nullptr)
            return;
        applyRequests();
        effect->cleanup();
    }

    void run(const float** inputs, float** outputs, uint32_t frames) override
    {
        int idle = State::idle;
        if (!state.compare_exchange_strong(idle, State::processing, std::memory_order_acquire,
                                           std::memory_order_relaxed))
        {
            passThrough(inputs, outputs, frames);
            return;
        }
        if (effect == nullptr)
            passThrough(inputs, outputs, frames);
        else
            // The parameter laws run in the host's floating-point mode, as they
            // do outside run(); only the signal path flushes denormals.
            cursor.process(
                *effect, finiteInput, inputs, outputs, frames, [this] { applyRequests(); },
                [](auto&& processRange) {
                    const ScopedFlushToZero flushDenormals;
                    processRange();
                });
        state.store(State::idle, std::memory_order_release);
    }

    // -------------------------------------------------------------------
    // Callbacks

    void bufferSizeChanged(uint32_t newBufferSize) override
    {
        const Exclusive section(*this);
        if (newBufferSize == bufferSize)
            return;
        bufferSize = newBufferSize;
        // The new buffers come first: if the heap refuses them, the old
        // effect must not go on writing into buffers that are gone.
        float* newl = nullptr;
        float* newr = nullptr;
        const bool taken = takeWetBuffers(newl, newr);
        releaseEffect();
        delete[] efxoutl;
        delete[] efxoutr;
        efxoutl = newl;
        efxoutr = newr;
        wetBuffersRefused = !taken;
        doReinit(false);
    }

    void sampleRateChanged(double newSampleRate) override
    {
        const Exclusive section(*this);
        if (newSampleRate == sampleRate)
            return;
        sampleRate = newSampleRate;
        doReinit(false);
    }

    //! Destroys the current effect, if any, and builds a new one at the
    //! current sample rate and block size with the host-visible parameters it
    //! had, then applies what the host asked for meanwhile.
    void doReinit(bool first)
    {
        releaseEffect();
        cursor.resize(bufferSize);
        if (!buildEffect())
            return;
        // A new effect's failures are news, also those of values written back.
        std::fill(failureReported.begin(), failureReported.end(), false);

        if (first || !everBuilt)
        {
            applyProgram(0);
        }
        else
        {
            for (uint32_t i = 0; i < paramCount; ++i)
                changeParameter(static_cast<int>(i) + 2, requests.settledValue(i));
        }
        forceVolumeAndPanning();
        settleAll();
        everBuilt = true;
        applyRequests();
    }

private:
    //! What the effect is busy with: run() only ever tries to take it, the
    //! other operations wait for it.
    enum State : int
    {
        idle,
        processing,
        changing,
    };

    //! Holds the effect for a change outside run(): waits (never on the
    //! audio thread) while a block is processed, and makes a run() that
    //! comes meanwhile pass its input through.
    class Exclusive
    {
    public:
        explicit Exclusive(AbstractPluginFX& shell_) : shell(shell_)
        {
            for (int idle = State::idle;
                 !shell.state.compare_exchange_weak(idle, State::changing, std::memory_order_acquire,
                                                    std::memory_order_relaxed);
                 idle = State::idle)
                std::this_thread::yield();
        }
        ~Exclusive() { shell.state.store(State::idle, std::memory_order_release); }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;

    private:
        AbstractPluginFX& shell;
    };

    static void passThrough(const float** inputs, float** outputs, uint32_t frames)
    {
        for (int c = 0; c < 2; ++c)
            if (outputs[c] != inputs[c])
                std::memmove(outputs[c], inputs[c], frames * sizeof(float));
    }

    bool blockSizeSupported() const { return bufferSize >= 1 && bufferSize <= maxBlockFrames; }

    //! Zeroed wet buffers of one block from the general heap, and the input's
    //! scratch; none for a block size the shell refuses. False when the heap
    //! refused them.
    bool takeWetBuffers(float*& left, float*& right)
    {
        left = right = nullptr;
        if (!blockSizeSupported())
            return true;
        left = new (std::nothrow) float[bufferSize]();
        right = new (std::nothrow) float[bufferSize]();
        if (left != nullptr && right != nullptr && finiteInput.resize(bufferSize))
            return true;
        delete[] left;
        delete[] right;
        left = right = nullptr;
        return false;
    }

    //! Keeps the effect's host-visible values and destroys it.
    void releaseEffect()
    {
        if (effect == nullptr)
            return;
        settleAll();
        delete effect;
        effect = nullptr;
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
        else if (wetBuffersRefused)
            problem = "out of memory for the wet buffers";
        else
        {
            problem = guarded([&] {
                if (!allocator)
                    allocator.emplace();
                const EffectParams pars(*allocator, false, efxoutl, efxoutr, 0,
                                        static_cast<unsigned int>(sampleRate),
                                        static_cast<int>(bufferSize), nullptr);
                // An effect that stamps changes from a time source gets none.
                if constexpr (std::is_constructible_v<T, EffectParams, const AbsTime*>)
                    effect = new T(pars, static_cast<const AbsTime*>(nullptr));
                else
                    effect = new T(pars);
            });
            if (problem.empty())
                return true;
        }
        effect = nullptr;
        std::fprintf(stderr, "%s: cannot build the effect at %g Hz with %u-frame blocks (%s); passing audio through\n",
                     getName(), sampleRate, bufferSize, problem.c_str());
        return false;
    }

    //! The effect applies what the host asked for since the last time.
    void applyRequests()
    {
        requests.apply(
            [this](unsigned char program) {
                applyProgram(program);
                forceVolumeAndPanning();
            },
            [this](uint32_t index, unsigned char value) { changeParameter(static_cast<int>(index) + 2, value); },
            [this](uint32_t index) { return effect->getpar(static_cast<int>(index) + 2); });
    }

    void settleAll()
    {
        for (uint32_t i = 0; i < paramCount; ++i)
            requests.settle(i, effect->getpar(static_cast<int>(i) + 2));
    }

    void forceVolumeAndPanning()
    {
        changeParameter(0, 127);
        changeParameter(1, 64);
    }

    //! Runs one change on the effect and returns "" or what went wrong: no
    //! exception goes further (the effect stays processable). Only a failure
    //! touches the heap.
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

    //! A write that fails is reported once; the same parameter failing again
    //! stays quiet until one of its writes has worked (hosts repeat writes).
    void changeParameter(int npar, unsigned char value)
    {
        const std::string problem = guarded([&] { effect->changepar(npar, value); });
        const bool tracked = npar >= 0 && npar < static_cast<int>(failureReported.size());
        if (problem.empty())
        {
            if (tracked)
                failureReported[npar] = false;
            return;
        }
        if (tracked && failureReported[npar])
            return;
        if (tracked)
            failureReported[npar] = true;
        std::fprintf(stderr, "%s: parameter %d could not be set to %u (%s)\n", getName(), npar, value,
                     problem.c_str());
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

    BlockCursor cursor{0};
    FiniteInput finiteInput;
    ParameterRequests requests;
    std::atomic<unsigned char> selectedProgram{0};
    std::atomic<int> state{State::idle};
    bool everBuilt = false;
    bool wetBuffersRefused = false;
    //! Per effect parameter: its last failed write has been reported.
    std::vector<bool> failureReported;
};
