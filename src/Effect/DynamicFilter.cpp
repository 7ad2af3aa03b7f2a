/*
 * Sweeps one filter per channel with an oscillator and with the loudness of the input. For each
 * range of a block, outrange runs the first stage of a level follower over the samples and then
 * filters them into the wet buffers. The range with start 0 also steps the oscillator, runs the
 * follower's slower stages and sets both filter frequencies, which then hold for the rest of the
 * block, so it has to come first. The filters are built from filterpars and are replaced, not
 * adjusted, when a preset is applied, on cleanup, or when filterpars is flagged as changed.
 */
#include "Effect/DynamicFilter.h"

#include "DSP/AnalogFilter.h"
#include "DSP/Filter.h"
#include "DSP/StereoAnalogFilter.h"
#include "Misc/Util.h"
#include "Parameters/FilterParams.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

DynamicFilter::DynamicFilter(EffectParams pars, const AbsTime* time)
    : Effect(pars), lfo(static_cast<float>(pars.srate), static_cast<float>(pars.bufsize)),
      Pvolume(110), Pdepth(0), Pampsns(90), Pampsnsinv(0), Pampsmooth(60), depth(0.0f),
      ampsns(0.0f), ampsmooth(0.0f), filterl(nullptr), filterr(nullptr), analogpair(false),
      ms1(0.0f), ms2(0.0f), ms3(0.0f), ms4(0.0f)
{
    // The only request that can raise: nothing else is taken yet, and the
    // filters below report their own failures.
    filterpars = memory.alloc<FilterParams>(static_cast<unsigned char>(0),
                                            static_cast<unsigned char>(0),
                                            static_cast<unsigned char>(0), time);
    // Both calls need filterpars: setpreset fills it and builds the filters from it, and cleanup
    // zeroes the follower.
    setpreset(Ppreset);
    cleanup();
}

DynamicFilter::~DynamicFilter()
{
    memory.dealloc(filterpars);
    memory.dealloc(filterl);
    memory.dealloc(filterr);
}

void DynamicFilter::outrange(const Stereo<float*>& input, int start, int frames)
{
    float lfol = 0.0f;
    float lfor = 0.0f;
    float freq = 0.0f;
    float q = 0.0f;
    if (start == 0)
    {
        // Handled at a block's start, before any frequency is set, so the new filters get this
        // block's sweep position. The follower restarts from 0 along with them.
        if (filterpars->changed)
        {
            filterpars->changed = false;
            cleanup();
        }
        lfo.effectlfoout(&lfol, &lfor);
        const float w = depth * 5.0f; // the sweep spans 0 to 5 d octaves
        lfol = lfol * w;
        lfor = w * lfor;
        freq = filterpars->getfreq();
        q = filterpars->getq();
    }

    // The follower's first stage, per sample on the mean absolute level. The
    // small offset keeps it off 0 on silence.
    const float s = ampsmooth;
    // setfollower keeps ampsmooth above 0 and at most 0.99, so keep is at least 0.01 and each
    // stage stays a weighted mean of non-negative levels. The square root below relies on that.
    const float keep = 1.0f - s;
    const auto follow = [keep](float weighted, float m) {
        return static_cast<float>(static_cast<double>(weighted + keep * m) + 1e-10);
    };
    float m1 = ms1;
    int k = 0;
#if defined(__SSE2__)
    // The weighted level four frames at a time; only the recursion goes
    // frame by frame.
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    // The products are formed in the same order as in the scalar loop below, which takes the last
    // 0 to 3 frames: of 10 frames, 8 go through here and 2 through there.
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 weight = _mm_set1_ps(s);
    for (; k + 4 <= frames; k += 4)
    {
        const __m128 l = _mm_and_ps(_mm_loadu_ps(input.l + k), magnitude);
        const __m128 r = _mm_and_ps(_mm_loadu_ps(input.r + k), magnitude);
        alignas(16) float weighted[4];
        _mm_store_ps(weighted, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(r, l), half), weight));
        m1 = follow(weighted[0], m1);
        m1 = follow(weighted[1], m1);
        m1 = follow(weighted[2], m1);
        m1 = follow(weighted[3], m1);
    }
#endif
    for (; k < frames; ++k)
        m1 = follow((fabsf(input.r[k]) + fabsf(input.l[k])) * 0.5f * s, m1);
    ms1 = m1;

    if (start == 0)
    {
        // The other stages once per block, from what the first has seen.
        const float a = powf(ampsmooth, 0.2f) * 0.3f;
        const float b = 1.0f - a;
        // Each stage takes the value the one before has just produced, so the order matters. The
        // weight a is about 0.30 at smoothing byte 0 and about 0.04 at 127.
        ms2 = ms1 * a + ms2 * b;
        ms3 = ms2 * a + ms3 * b;
        ms4 = ms3 * a + ms4 * b;
        // The root lifts quiet levels: a mean of 0.25 counts as 0.5, which at full sensitivity
        // (10) shifts the frequency by 5 on the octave scale, downwards when ampsns is negative.
        const float e = sqrtf(ms4) * ampsns;

        // Oscillator, base frequency and envelope are summed before the conversion to a real
        // frequency. Both sides share the envelope and differ in the oscillator output alone.
        const float frl = Filter::getrealfreq((lfol + freq) + e);
        const float frr = Filter::getrealfreq((e + freq) + lfor);
        if (filterl != nullptr)
            filterl->setfreq_and_q(frl, q);
        if (filterr != nullptr)
            filterr->setfreq_and_q(frr, q);
    }

    // Both channels' analog filters side by side, where they have the form.
    if (analogpair && filterl != nullptr && filterr != nullptr
        && StereoAnalogFilter::filterrange(*static_cast<AnalogFilter*>(filterl),
                                           *static_cast<AnalogFilter*>(filterr), input.l, input.r,
                                           efxoutl + start, efxoutr + start, pangainL, pangainR,
                                           frames))
        return;
    // Reached when the filters are not an analog pair, when one of them is missing, or when the
    // paired routine returned false. Each side then runs alone.
    filterside(filterl, efxoutl, input.l, start, frames, pangainL);
    filterside(filterr, efxoutr, input.r, start, frames, pangainR);
}

// Here in already points at the range's first sample, while out points at the block's beginning. A
// side whose filter could not be built is silenced, so the wet buffer never keeps stale samples.
void DynamicFilter::filterside(Filter* filter, float* out, const float* in, int start, int frames,
                               float pangain)
{
    float* const wet = out + start;
    if (filter == nullptr)
    {
        std::fill(wet, wet + frames, 0.0f);
        return;
    }
    // The filter works in place and the input is const, so the samples are copied to the wet
    // buffer first.
    std::copy(in, in + frames, wet);
    filter->filteroutrange(wet, start, frames);
    scaleSignal(wet, static_cast<size_t>(frames), pangain);
}

// Clears filter histories by building new filters, so this takes memory from the pool and may
// leave a side without a filter.
void DynamicFilter::cleanup()
{
    reinitfilter();
    ms1 = ms2 = ms3 = ms4 = 0.0f;
}

void DynamicFilter::reinitfilter()
{
    // The old filters go back before new ones are requested, so both sets are never held at once.
    memory.dealloc(filterl);
    memory.dealloc(filterr);
    const auto generate = [this](const char* side) -> Filter* {
        try
        {
            return Filter::generate(memory, filterpars, samplerate, buffersize);
        }
        catch (const std::bad_alloc& e)
        {
            std::fprintf(stderr, "failed to generate %s filter for dynamic filter: %s\n", side,
                         e.what());
            std::fflush(stderr);
            return nullptr;
        }
    };
    // The factory builds the formant filter for category 1, the
    // state-variable filter for 2 and the analog filter for any other.
    analogpair = filterpars->Pcategory != 1 && filterpars->Pcategory != 2;
    // Each side fails on its own: one may be null while the other works. analogpair was recorded
    // together with these filters, because outrange casts them by it and the category in
    // filterpars can change before the next rebuild.
    filterl = generate("left");
    filterr = generate("right");
}

void DynamicFilter::setdepth(unsigned char Pdepth_)
{
    Pdepth = Pdepth_;
    const float x = Pdepth * 0.007874016f; // 1/127
    // Squared for finer control at low bytes: 64 gives about 0.25, a sweep of about 1.3 octaves,
    // and 127 gives 1, the full 5.
    depth = x * x;
}

void DynamicFilter::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    outvolume = Pvolume * 0.007874016f; // 1/127
    volume = insertion ? outvolume : 1.0f;
}

void DynamicFilter::setampsns(unsigned char Pampsns_)
{
    Pampsns = Pampsns_;
    setfollower();
}

// Derives both follower values from the three stored bytes, so it has to run after a change to any
// of them.
void DynamicFilter::setfollower()
{
    // Byte 64 gives about 1.8 and byte 127 gives 10.
    ampsns = powf(Pampsns * 0.007874016f, 2.5f) * 10.0f; // 1/127
    if (Pampsnsinv != 0)
        ampsns = -ampsns;
    // A larger byte means a smaller weight for new samples and so a slower follower: 0 gives 0.99,
    // 60 about 0.0088 and 127 about 0.000045.
    ampsmooth = expf(static_cast<float>(-Pampsmooth) * 0.07874016f) * 0.99f; // 10/127
}

// The row indexes the table unchecked, so it has to be below presetCount. Fields not set here keep
// what defaults() gave them, which is why setpreset calls that first.
void DynamicFilter::setfilterpreset(unsigned char row)
{
    FilterParams& p = *filterpars;
    // category, type, freq, q, stages, gain
    static constexpr unsigned char filterPresets[presetCount][6] = {
        {0, 2, 45, 64, 1, 64}, // Wah Wah
        {2, 0, 72, 64, 0, 64}, // Auto Wah
        {0, 4, 64, 64, 2, 64}, // Sweep
        {1, 0, 50, 70, 1, 64}, // Vocal Morph 1
        {1, 0, 64, 70, 1, 64}, // Vocal Morph 2
    };
    const unsigned char* f = filterPresets[row];
    p.Pcategory = f[0];
    p.Ptype = f[1];
    p.Pfreq = f[2];
    p.Pq = f[3];
    p.Pstages = f[4];
    p.Pgain = f[5];

    const auto formant = [&p](int vowel, int n, unsigned char freq, unsigned char amp,
                              unsigned char q) {
        p.Pvowels[vowel].Pformants[n] = {freq, amp, q};
    };
    switch (row)
    {
    case 3:
        p.Psequencesize = 2;
        formant(0, 0, 34, 127, 64);
        formant(0, 1, 99, 122, 64);
        formant(0, 2, 108, 112, 64);
        formant(1, 0, 61, 127, 64);
        formant(1, 1, 71, 121, 64);
        formant(1, 2, 99, 117, 64);
        break;
    case 4:
        p.Psequencesize = 2;
        p.Pnumformants = 2;
        p.Pvowelclearness = 0;
        formant(0, 0, 70, 127, 64);
        formant(0, 1, 80, 122, 64);
        formant(1, 0, 20, 127, 64);
        formant(1, 1, 100, 121, 64);
        break;
    default:
        break;
    }
}

void DynamicFilter::setpreset(unsigned char npreset)
{
    const unsigned char row = applypresetrow(presets, npreset);
    filterpars->defaults();
    setfilterpreset(row);
    if (!insertion)
        changepar(0, static_cast<unsigned char>(static_cast<int>(presets[row][0] * 0.5f)));
    Ppreset = row;
    // Comes last, so that the filters are built from the finished filterpars.
    reinitfilter();
}

void DynamicFilter::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
    case 0: setvolume(value); break;
    case 1: setpanning(static_cast<char>(value)); break;
    case 2:
    case 3:
    case 4:
    case 5: lfo.setpar(npar - 2, value); break;
    case 6: setdepth(value); break;
    case 7: setampsns(value); break;
    case 8:
        // Stored as given and read back unchanged; any non-zero byte inverts the sensitivity.
        Pampsnsinv = value;
        setfollower();
        break;
    case 9:
        Pampsmooth = value;
        setfollower();
        break;
    default: break;
    }
}

unsigned char DynamicFilter::getpar(int npar) const
{
    switch (npar)
    {
    case 0: return Pvolume;
    case 1: return static_cast<unsigned char>(Ppanning);
    case 2:
    case 3:
    case 4:
    case 5: return lfo.getpar(npar - 2);
    case 6: return Pdepth;
    case 7: return Pampsns;
    case 8: return Pampsnsinv;
    case 9: return Pampsmooth;
    default: return 0;
    }
}
