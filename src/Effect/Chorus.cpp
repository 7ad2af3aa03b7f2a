#include "Effect/Chorus.h"

#include "Misc/Util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

Chorus::Chorus(EffectParams pars)
    : Effect(pars), Pvolume(0), Pdepth(0), Pdelay(0), Pfb(0), Pflangemode(0), Poutsub(0),
      lfo(static_cast<float>(pars.srate), static_cast<float>(pars.bufsize)), depth(0.0f),
      delay(0.0f), fb(0.0f), dl1(0.0f), dl2(0.0f), dr1(0.0f), dr2(0.0f), lfol(0.0f), lfor(0.0f),
      maxdelay(static_cast<int>(samplerate_f * 0.25f)), delaySample(nullptr, nullptr), dlk(0),
      drk(0)
{
    delaySample.l = memory.valloc<float>(maxdelay);
    try
    {
        delaySample.r = memory.valloc<float>(maxdelay);
    }
    catch (...)
    {
        // The destructor does not run for a half-built effect.
        memory.devalloc(delaySample.l);
        throw;
    }

    setpreset(Ppreset);
    changepar(1, 64);

    // The first block glides from the delays of the oscillator's first step.
    lfo.effectlfoout(&lfol, &lfor);
    dl2 = getdelay(lfol);
    dr2 = getdelay(lfor);
    cleanup();
}

Chorus::~Chorus()
{
    memory.devalloc(delaySample.l);
    memory.devalloc(delaySample.r);
}

float Chorus::getdelay(float xlfo)
{
    const float result = Pflangemode ? 0.0f : (xlfo * depth + delay) * samplerate_f;

    if (0.5f + result >= static_cast<float>(maxdelay))
    {
        // The only system call the audio path makes, and only for sample
        // rates of a few hertz.
        std::fputs("WARNING: Chorus::getdelay(..) too big delay (see setdelay and setdepth funcs.)\n",
                   stderr);
        std::fflush(stderr);
        return static_cast<float>(maxdelay - 1);
    }
    return result;
}

void Chorus::outrange(const Stereo<float*>& input, int start, int frames)
{
    if (start == 0)
    {
        dl1 = dl2;
        dr1 = dr2;
        lfo.effectlfoout(&lfol, &lfor);
        dl2 = getdelay(lfol);
        dr2 = getdelay(lfor);
    }

    const float lineLength = static_cast<float>(maxdelay);
    for (int k = 0; k < frames; ++k)
    {
        const int i = start + k;
        const float xL = input.l[k];
        const float xR = input.r[k];
        const float tL = (1.0f - lrcross) * xL + lrcross * xR;
        const float tR = (1.0f - lrcross) * xR + lrcross * xL;
        const float done = static_cast<float>(i);
        const float left = static_cast<float>(buffersize - i);

        // Each line is read after its write position has advanced and before
        // the new sample goes there, so a delay of m >= 1 reads the value
        // written m samples ago. The read position stays positive: the delay
        // is at most a line length.
        float mdel = (dl2 * done + dl1 * left) / buffersize_f;
        if (++dlk >= maxdelay)
            dlk = 0;
        float t = (lineLength + lineLength) + (static_cast<float>(dlk) - mdel);
        int j = static_cast<int>(t) % maxdelay;
        int jp = (j + maxdelay - 1) % maxdelay;
        float w = (1.0f - t) + floorf(t); // 1 - fraction of t
        // At whole positions cinterpolate returns the element after the
        // position: A is the sample at j, B the one after it.
        float A = cinterpolate(delaySample.l, maxdelay, static_cast<float>(jp));
        float B = cinterpolate(delaySample.l, maxdelay, static_cast<float>(j));
        const float yL = (1.0f - w) * B + A * w;
        efxoutl[i] = yL;
        delaySample.l[dlk] = yL * fb + tL;

        mdel = (dr2 * done + dr1 * left) / buffersize_f;
        if (++drk >= maxdelay)
            drk = 0;
        t = (lineLength + lineLength) + (static_cast<float>(drk) - mdel);
        j = static_cast<int>(t) % maxdelay;
        jp = (j + maxdelay - 1) % maxdelay;
        w = (1.0f - t) + floorf(t);
        A = cinterpolate(delaySample.r, maxdelay, static_cast<float>(jp));
        B = cinterpolate(delaySample.r, maxdelay, static_cast<float>(j));
        const float yR = (1.0f - w) * B + A * w;
        efxoutr[i] = yR;
        delaySample.r[drk] = yR * fb + tR;
    }

    // Inverted after feeding back: the lines keep the sign they were fed.
    if (Poutsub)
    {
        invSignal(efxoutl + start, frames);
        invSignal(efxoutr + start, frames);
    }

    for (int i = start; i < start + frames; ++i)
    {
        efxoutl[i] *= pangainL;
        efxoutr[i] *= pangainR;
    }
}

void Chorus::cleanup()
{
    std::fill(delaySample.l, delaySample.l + maxdelay, 0.0f);
    std::fill(delaySample.r, delaySample.r + maxdelay, 0.0f);
}

void Chorus::setdepth(unsigned char Pdepth_)
{
    Pdepth = Pdepth_;
    depth = (powf(8.0f, Pdepth * 0.015748031f) - 1.0f) * 0.001f; // 2/127; ms to s
}

void Chorus::setdelay(unsigned char Pdelay_)
{
    Pdelay = Pdelay_;
    delay = (exp10f(Pdelay * 0.015748031f) - 1.0f) * 0.001f; // 2/127; ms to s
}

void Chorus::setfb(unsigned char Pfb_)
{
    Pfb = Pfb_;
    // 64.1 rather than 64 keeps byte 0 short of a loop gain of -1.
    fb = static_cast<float>(Pfb - 64) * 0.0156006245f; // 1/64.1
}

void Chorus::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    outvolume = Pvolume * 0.007874016f; // 1/127
    volume = insertion ? outvolume : 1.0f;
}

void Chorus::setpreset(unsigned char npreset)
{
    npreset = applypresetrow(presets, npreset);
    Ppreset = npreset;
}

void Chorus::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
        case 0: setvolume(value); break;
        case 1: setpanning(value); break;
        case 2:
        case 3:
        case 4:
        case 5: lfo.setpar(npar - 2, value); break;
        case 6: setdepth(value); break;
        case 7: setdelay(value); break;
        case 8: setfb(value); break;
        case 9: setlrcross(value); break;
        case 10: Pflangemode = std::min<unsigned char>(value, 1); break;
        case 11: Poutsub = std::min<unsigned char>(value, 1); break;
        default: break;
    }
}

unsigned char Chorus::getpar(int npar) const
{
    switch (npar)
    {
        case 0: return Pvolume;
        case 1: return Ppanning;
        case 2:
        case 3:
        case 4:
        case 5: return lfo.getpar(npar - 2);
        case 6: return Pdepth;
        case 7: return Pdelay;
        case 8: return Pfb;
        case 9: return Plrcross;
        case 10: return Pflangemode;
        case 11: return Poutsub;
        default: return 0;
    }
}
