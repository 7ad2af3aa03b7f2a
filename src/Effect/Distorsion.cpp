/*
 * Turns the input into a distorted wet signal in the effect's output buffers: drive gain and
 * panning, then a shaping curve with the filters before or after it, then level and L/R cross. A
 * block may arrive as several ranges; the one with start 0 forms the two gains, which later ranges
 * of the block reuse, so it has to come first. The parameter setters keep their bytes for getpar,
 * and the filter setters push frequencies straight into the filters, which therefore have to exist
 * before a preset or a filter byte is applied.
 */
#include "Effect/Distorsion.h"

#include "DSP/AnalogFilter.h"
#include "DSP/AnalogFilterPair.h"
#include "DSP/WaveShapeSmps.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float ln25000 = 10.126631f; // logf(25000): the filter bytes' span, 0 to 25 kHz

//! The frequency in Hz of a filter byte: e^(ln 25000 sqrt(v/127)) above floorHz.
float filterfreq(unsigned char v, float floorHz)
{
    // The square root makes the exponent climb fastest at low bytes: byte 0 gives e^0 = 1 Hz, byte
    // 32 about 161 Hz and byte 127 about 25000 Hz, each plus the floor. With the low-pass floor of
    // 40 the range is thus 41 to about 25040 Hz.
    return expf(ln25000 * sqrtf(static_cast<float>(v) * 0.007874016f)) + floorHz; // 1/127
}

} // namespace

Distorsion::Distorsion(EffectParams pars)
    : Effect(pars), Pvolume(50), Pdrive(90), Plevel(64), Ptype(0), Pnegate(0), Plpf(127),
      Phpf(0), Pstereo(0), Pprefiltering(0), lpfl(nullptr), lpfr(nullptr), hpfl(nullptr),
      hpfr(nullptr), driveGain(0.0f), levelGain(0.0f)
{
    // The pointers start as null, so when a later request fails the handler passes on null, not an
    // indeterminate value, for the filters not yet taken.
    try
    {
        lpfl = memory.alloc<AnalogFilter>(2, 22000.0f, 1.0f, 0, samplerate, buffersize);
        lpfr = memory.alloc<AnalogFilter>(2, 22000.0f, 1.0f, 0, samplerate, buffersize);
        hpfl = memory.alloc<AnalogFilter>(3, 20.0f, 1.0f, 0, samplerate, buffersize);
        hpfr = memory.alloc<AnalogFilter>(3, 20.0f, 1.0f, 0, samplerate, buffersize);
    }
    catch (...)
    {
        // The destructor does not run for a half-built effect.
        memory.dealloc(lpfl);
        memory.dealloc(lpfr);
        memory.dealloc(hpfl);
        memory.dealloc(hpfr);
        throw;
    }

    // Comes after the filters are taken, since setpreset ends in cleanup(), which dereferences all
    // four.
    setpreset(Ppreset);
    cleanup();
}

Distorsion::~Distorsion()
{
    memory.dealloc(lpfl);
    memory.dealloc(lpfr);
    memory.dealloc(hpfl);
    memory.dealloc(hpfr);
}

void Distorsion::cleanup()
{
    lpfl->cleanup();
    hpfl->cleanup();
    lpfr->cleanup();
    hpfr->cleanup();
}

void Distorsion::applyfilters(float* efxoutl_, float* efxoutr_)
{
    filterrange(efxoutl_, efxoutr_, 0, buffersize);
}

// Callers pass pointers to the range's first sample, with start alongside as its place in the
// block. In mono the right buffer is left alone; outrange overwrites it at the end.
void Distorsion::filterrange(float* smpl, float* smpr, int start, int frames)
{
    AnalogFilterPair::filteroutrange(lpfl, hpfl, smpl, start, frames);
    if (Pstereo != 0)
        AnalogFilterPair::filteroutrange(lpfr, hpfr, smpr, start, frames);
}

void Distorsion::outrange(const Stereo<float*>& input, int start, int frames)
{
    if (start == 0)
    {
        // Byte 32 is unity; byte 0 gives 5^(-32/127), about 0.67, and byte 127 gives 5^(95/127),
        // about 3.33.
        driveGain = powf(5.0f, static_cast<float>(Pdrive - 32) * 0.007874016f); // 1/127
        if (Pnegate != 0)
            driveGain = -driveGain;
        // Byte 0 gives 0.01 and byte 127 gives 10; doubled in the next line, levelGain runs from
        // 0.02 to 20.
        const float level = expf(static_cast<float>(Plevel) * 0.05439178f - 4.6051707f); // -40..+20 dB
        levelGain = level + level;
    }
    const float g = driveGain;
    // The outputs are indexed from the block's beginning, while input.l and input.r begin at this
    // range, so only the outputs are moved on by start.
    float* const l = efxoutl + start;
    float* const r = efxoutr + start;

    if (Pstereo != 0)
        for (int k = 0; k < frames; ++k)
        {
            const float inl = input.l[k];
            const float inr = input.r[k];
            l[k] = (inl * g) * pangainL;
            r[k] = (inr * g) * pangainR;
        }
    else
        // Unrolled past the vector width, so that the loop's own steps come
        // once per eight samples (likewise the cross below).
#pragma GCC unroll 8
        for (int k = 0; k < frames; ++k)
            l[k] = (pangainL * input.l[k] + pangainR * input.r[k]) * g;

    if (Pprefiltering != 0)
        filterrange(l, r, start, frames);

    // The drive byte shapes the curve as well as driveGain, but it is read here for each range,
    // whereas driveGain is fixed at the block's start.
    waveShapeSmps(frames, l, static_cast<unsigned char>(Ptype + 1), Pdrive);
    if (Pstereo != 0)
        waveShapeSmps(frames, r, static_cast<unsigned char>(Ptype + 1), Pdrive);

    if (Pprefiltering == 0)
        filterrange(l, r, start, frames);

    const float c = lrcross;
    const float G = levelGain;
    if (Pstereo != 0)
        for (int k = 0; k < frames; ++k)
        {
            // Both samples are read before either is stored; otherwise the right sum would use the
            // already crossed left sample.
            const float lk = l[k];
            const float rk = r[k];
            l[k] = (c * rk + (1.0f - c) * lk) * G;
            r[k] = (c * lk + (1.0f - c) * rk) * G;
        }
    else
        // The right channel is a copy of the left, so both crossed sums are
        // the same: formed once, stored twice.
#pragma GCC unroll 8
        for (int k = 0; k < frames; ++k)
        {
            const float x = l[k];
            const float y = (c * x + (1.0f - c) * x) * G;
            l[k] = y;
            r[k] = y;
        }
}

void Distorsion::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    const float x = Pvolume * 0.007874016f; // 1/127
    if (insertion)
        outvolume = volume = x;
    else
    {
        // An exponential scale: byte 0 gives 0.04, 64 about 0.41 and 127 gives 4.
        outvolume = 4.0f * powf(0.01f, 1.0f - x);
        volume = 1.0f;
    }
    if (Pvolume == 0)
        cleanup();
}

void Distorsion::setlpf(unsigned char Plpf_)
{
    Plpf = Plpf_;
    const float fr = filterfreq(Plpf, 40.0f);
    lpfl->setfreq(fr);
    lpfr->setfreq(fr);
}

void Distorsion::sethpf(unsigned char Phpf_)
{
    Phpf = Phpf_;
    const float fr = filterfreq(Phpf, 20.0f);
    hpfl->setfreq(fr);
    hpfr->setfreq(fr);
}

void Distorsion::setpreset(unsigned char npreset)
{
    npreset = applypresetrow(presets, npreset);
    // Has to follow applypresetrow, whose row carries the full volume byte. The product is
    // truncated: 127 becomes 84 and 64 becomes 42.
    if (!insertion)
        changepar(0, static_cast<unsigned char>(static_cast<int>(presets[npreset][0] * 0.6666667f)));
    Ppreset = npreset;
    cleanup();
}

void Distorsion::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
        case 0: setvolume(value); break;
        case 1: setpanning(value); break;
        case 2: setlrcross(value); break;
        case 3: Pdrive = value; break;
        case 4: Plevel = value; break;
        // Larger bytes are pinned to the last type, so 200 is stored and read back as 13; the
        // curve number passed to the shaper stays within 1 to 14 that way.
        case 5: Ptype = value < typeCount ? value : typeCount - 1; break;
        case 6: Pnegate = value < 2 ? value : 1; break;
        case 7: setlpf(value); break;
        case 8: sethpf(value); break;
        case 9: Pstereo = value > 1 ? 1 : value; break;
        case 10: Pprefiltering = value; break;
        default: break;
    }
}

unsigned char Distorsion::getpar(int npar) const
{
    switch (npar)
    {
        case 0: return Pvolume;
        case 1: return Ppanning;
        case 2: return Plrcross;
        case 3: return Pdrive;
        case 4: return Plevel;
        case 5: return Ptype;
        case 6: return Pnegate;
        case 7: return Plpf;
        case 8: return Phpf;
        case 9: return Pstereo;
        case 10: return Pprefiltering;
        default: return 0;
    }
}
