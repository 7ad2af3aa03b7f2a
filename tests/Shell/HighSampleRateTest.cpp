// The plug-ins with filters at the sample rates where the filters' float law
// puts poles on or outside the unit circle (705.6 kHz up to the highest rate
// the shell accepts): every low- and high-pass byte of MorvReverb and
// MorvDistortion, and every program of MorvDynamicFilter, must turn full-scale
// noise into finite output that stays bounded. A pole outside the circle
// takes noise past any bound within a few hundred thousand frames, to 1e37
// and then NaN within two seconds.
//
// Through our VST 2 host wherever the plug-in can run: a host passes its rate
// as a float, so the highest it can announce below 2^31 Hz is 2147483520 Hz.
// At 2^31 - 1 Hz itself, and for the dynamic filter's programs (a host loads
// none), the effect classes run directly; the reverb's lines do not fit any
// pool there, so its filter pair runs as the reverb builds it.

#include "DSP/AnalogFilter.h"
#include "Effect/Distorsion.h"
#include "Effect/DynamicFilter.h"

#include "Effect/EffectRig.h"
#include "PluginHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using harness::Signal;

constexpr int blockFrames = 512;
constexpr size_t runFrames = 1 << 19;
constexpr unsigned highestRateHz = 2147483647u;
constexpr unsigned highestFloatRateHz = 2147483520u; // the largest float below 2^31
constexpr unsigned hostRatesHz[] = {705600, 768000, 1536000, highestFloatRateHz};
constexpr unsigned effectRatesHz[] = {705600, 768000, 1536000, highestRateHz};
constexpr int byteCount = 128;

// Every effect here stays near its input's level: the distortion's shaper
// and level give at most a few units, the reverb's sixteen combs at full
// volume and the dynamic filter's resonances some tens. A section with a
// pole outside the circle passes this long before a run ends.
constexpr float boundedPeak = 1000.0f;

//! The first frame that is not finite or whose magnitude passes the bound.
void expectBounded(const Signal& out)
{
    for (size_t i = 0; i < out.frames(); ++i)
        if (!(std::fabs(out.l[i]) <= boundedPeak && std::fabs(out.r[i]) <= boundedPeak))
        {
            ADD_FAILURE() << "frame " << i << ": " << out.l[i] << ", " << out.r[i];
            return;
        }
}

const Signal& fullScaleNoise()
{
    static const Signal noise = effectrig::noise(runFrames, 77, 1.0f);
    return noise;
}

struct HostCase
{
    const char* deliverable;
    const char* filter;
    int hostIndex; //!< the filter's byte as a host parameter of range 0..127
    unsigned rate;
};

std::string hostCaseText(const HostCase& c)
{
    return std::string(c.deliverable) + c.filter + "At" + std::to_string(c.rate);
}

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << hostCaseText(c);
}

std::string hostCaseName(const ::testing::TestParamInfo<HostCase>& info)
{
    return hostCaseText(info.param);
}

std::vector<HostCase> hostCases()
{
    std::vector<HostCase> cases;
    for (unsigned rate : hostRatesHz)
    {
        cases.push_back({"MorvDistortion", "LowPass", 5, rate});
        cases.push_back({"MorvDistortion", "HighPass", 6, rate});
        // The reverb's lines fit the pool up to 1.536 MHz.
        if (rate <= 1536000)
        {
            cases.push_back({"MorvReverb", "LowPass", 5, rate});
            cases.push_back({"MorvReverb", "HighPass", 6, rate});
        }
    }
    return cases;
}

class HighRateFilterBytes : public ::testing::TestWithParam<HostCase>
{
};

// Each byte of the filter, the others at program 0's values, from a cleared
// effect (off and on again between bytes).
TEST_P(HighRateFilterBytes, EveryByteGivesBoundedOutput)
{
    const HostCase& c = GetParam();
    harness::LoadedPlugin plugin(c.deliverable, blockFrames, c.rate);
    morvhost::Instance& fx = *plugin.fx;
    for (int v = 0; v < byteCount; ++v)
    {
        SCOPED_TRACE("byte " + std::to_string(v));
        fx.suspend();
        fx.setParameter(c.hostIndex, static_cast<float>(v) / 127.0f);
        fx.resume();
        ASSERT_EQ(std::lround(fx.getParameter(c.hostIndex) * 127.0f), v);
        expectBounded(harness::process(fx, fullScaleNoise(), blockFrames));
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Plugins, HighRateFilterBytes, ::testing::ValuesIn(hostCases()), hostCaseName);

// The dynamic filter's parameter rows of every program through the host,
// with program 0's filter (a host loads no program).
TEST(HighRateDynamicFilter, EveryProgramsParametersThroughTheHost)
{
    for (unsigned rate : hostRatesHz)
    {
        harness::LoadedPlugin plugin("MorvDynamicFilter", blockFrames, rate);
        morvhost::Instance& fx = *plugin.fx;
        for (int program = 0; program < DynamicFilter::presetCount; ++program)
        {
            SCOPED_TRACE("rate " + std::to_string(rate) + " program " + std::to_string(program));
            fx.suspend();
            for (int i = 0; i < fx.numParams(); ++i)
            {
                // "LFO Type" and "Amp sns inv" have a maximum of 1.
                const float max = i == 2 || i == 6 ? 1.0f : 127.0f;
                fx.setParameter(i, static_cast<float>(DynamicFilter::presets[program][i + 2]) / max);
            }
            fx.resume();
            expectBounded(harness::process(fx, fullScaleNoise(), blockFrames));
        }
    }
}

// Every program, filters and all, as the effect class builds it, up to
// 2^31 - 1 Hz.
TEST(HighRateDynamicFilter, EveryProgramAsTheEffectBuildsIt)
{
    for (unsigned rate : effectRatesHz)
        for (int program = 0; program < DynamicFilter::presetCount; ++program)
        {
            SCOPED_TRACE("rate " + std::to_string(rate) + " program " + std::to_string(program));
            AllocatorClass pool;
            effectrig::EffectRig<DynamicFilter> rig(pool, rate, blockFrames, false,
                                                    static_cast<unsigned char>(program));
            expectBounded(rig.run(fullScaleNoise()));
        }
}

// The distortion's filter bytes at 2^31 - 1 Hz exactly.
TEST(HighRateDistortion, EveryFilterByteAtTheHighestRate)
{
    AllocatorClass pool;
    effectrig::EffectRig<Distorsion> rig(pool, highestRateHz, blockFrames);
    for (int index : {7, 8})
        for (int v = 0; v < byteCount; ++v)
        {
            SCOPED_TRACE("parameter " + std::to_string(index) + " byte " + std::to_string(v));
            rig.set({{7, 96}, {8, 0}, {index, v}}); // program 0's filters, one of them moved
            rig.fx.cleanup();
            expectBounded(rig.run(fullScaleNoise()));
            if (HasFailure())
                return;
        }
}

// The reverb's low-pass and high-pass at 2^31 - 1 Hz, built as the reverb
// builds them (two-pole, Q 1, one section; the low-pass at 40 Hz plus
// e^(ln 25000 sqrt(v/127)), the high-pass at 20 Hz plus e^(ln 10000
// sqrt(v/127))) and run in its order over a mono block.
TEST(HighRateReverb, FilterPairAtTheHighestRate)
{
    const std::vector<float>& noise = fullScaleNoise().l;
    for (int v = 0; v < byteCount; ++v)
    {
        SCOPED_TRACE("byte " + std::to_string(v));
        const float x = sqrtf(v * 0.007874016f); // 1/127
        AnalogFilter lowpass(2, expf(logf(25000.0f) * x) + 40.0f, 1.0f, 0, highestRateHz, blockFrames);
        AnalogFilter highpass(3, expf(logf(10000.0f) * x) + 20.0f, 1.0f, 0, highestRateHz, blockFrames);
        for (AnalogFilter* f : {&lowpass, &highpass})
            f->cleanup();
        Signal out(noise.size());
        out.l = noise;
        for (size_t start = 0; start + blockFrames <= noise.size(); start += blockFrames)
        {
            lowpass.filterout(out.l.data() + start);
            highpass.filterout(out.l.data() + start);
        }
        expectBounded(out);
        if (HasFailure())
            return;
    }
}

} // namespace
