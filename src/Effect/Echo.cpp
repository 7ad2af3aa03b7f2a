#include "Effect/Echo.h"

#include <algorithm>
#include <cmath>

Echo::Echo(EffectParams pars)
    : Effect(pars), Pvolume(50), Pdelay(60), Plrdelay(100), Pfb(40), Phidamp(60), fb(0.0f),
      hidamp(0.0f), lrdelay(0.0f), avgDelay(0.0f), delay(nullptr, nullptr), old(0.0f), pos(0),
      delta(1), ndelta(1)
{
    delay.l = memory.valloc<float>(lineLength());
    try
    {
        delay.r = memory.valloc<float>(lineLength());
    }
    catch (...)
    {
        // The destructor does not run for a half-built effect.
        memory.devalloc(delay.l);
        throw;
    }
    cleanup();
    // Targets from the still-zero delay times, without clearing a second time.
    ndelta.l = std::max(1, static_cast<int>((avgDelay - lrdelay) * samplerate_f));
    ndelta.r = std::max(1, static_cast<int>((lrdelay + avgDelay) * samplerate_f));
    delta = ndelta;
    setpreset(Ppreset);
}

Echo::~Echo()
{
    memory.devalloc(delay.l);
    memory.devalloc(delay.r);
}

void Echo::cleanup()
{
    const unsigned int length = lineLength();
    std::fill(delay.l, delay.l + length, 0.0f);
    std::fill(delay.r, delay.r + length, 0.0f);
    old.l = old.r = 0.0f;
}

void Echo::initdelays()
{
    cleanup();
    ndelta.l = std::max(1, static_cast<int>((avgDelay - lrdelay) * samplerate_f));
    ndelta.r = std::max(1, static_cast<int>((lrdelay + avgDelay) * samplerate_f));
    delta = ndelta;
}

void Echo::outrange(const Stereo<float*>& input, int start, int frames)
{
    const unsigned int length = lineLength();
    float* const outl = efxoutl + start;
    float* const outr = efxoutr + start;
    for (int i = 0; i < frames; ++i)
    {
        float ldl = delay.l[pos.l];
        float rdl = delay.r[pos.r];
        ldl = ldl * (1.0f - lrcross) + rdl * lrcross;
        // Crossed from the already crossed left value: at full cross both
        // channels carry the right line.
        rdl = rdl * (1.0f - lrcross) + ldl * lrcross;

        outl[i] = ldl * 2.0f;
        outr[i] = rdl * 2.0f;

        ldl = (1.0f - hidamp) * old.l + hidamp * (pangainL * input.l[i] - ldl * fb);
        rdl = (1.0f - hidamp) * old.r + hidamp * (pangainR * input.r[i] - rdl * fb);
        delay.l[(static_cast<unsigned int>(pos.l) + static_cast<unsigned int>(delta.l)) % length] = old.l = ldl;
        delay.r[(static_cast<unsigned int>(pos.r) + static_cast<unsigned int>(delta.r)) % length] = old.r = rdl;

        pos.l = static_cast<int>((static_cast<unsigned int>(pos.l) + 1) % length);
        pos.r = static_cast<int>((static_cast<unsigned int>(pos.r) + 1) % length);

        delta.l = (15 * delta.l + ndelta.l) / 16;
        delta.r = (15 * delta.r + ndelta.r) / 16;
    }
}

void Echo::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    const float x = Pvolume * 0.007874016f; // 1/127
    if (insertion)
    {
        outvolume = volume = x;
    }
    else
    {
        outvolume = powf(0.01f, 1.0f - x) * 4.0f;
        volume = 1.0f;
    }
    if (Pvolume == 0)
        cleanup();
}

void Echo::setdelay(unsigned char Pdelay_)
{
    Pdelay = Pdelay_;
    avgDelay = Pdelay * 0.011811024f; // 1.5/127 s
    initdelays();
}

void Echo::setlrdelay(unsigned char Plrdelay_)
{
    Plrdelay = Plrdelay_;
    const float t = std::abs(static_cast<int>(Plrdelay) - 64) * 0.140625f; // 9/64
    lrdelay = (exp2f(t) - 1.0f) * 0.001f;
    if (Plrdelay < 64)
        lrdelay = -lrdelay;
    initdelays();
}

void Echo::setfb(unsigned char Pfb_)
{
    Pfb = Pfb_;
    fb = Pfb * 0.0078125f; // 1/128
}

void Echo::sethidamp(unsigned char Phidamp_)
{
    Phidamp = Phidamp_;
    hidamp = Phidamp * -0.007874016f + 1.0f; // 1 - v/127
}

void Echo::setpreset(unsigned char npreset)
{
    npreset = applypresetrow(presets, npreset);
    if (insertion)
    {
        Pvolume = presets[npreset][0] / 2;
        outvolume = volume = Pvolume * 0.007874016f;
        if (Pvolume == 0)
            cleanup();
    }
    Ppreset = npreset;
}

void Echo::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
        case 0: setvolume(value); break;
        case 1: setpanning(value); break;
        case 2: setdelay(value); break;
        case 3: setlrdelay(value); break;
        case 4: setlrcross(value); break;
        case 5: setfb(value); break;
        case 6: sethidamp(value); break;
        default: break;
    }
}

unsigned char Echo::getpar(int npar) const
{
    switch (npar)
    {
        case 0: return Pvolume;
        case 1: return Ppanning;
        case 2: return Pdelay;
        case 3: return Plrdelay;
        case 4: return Plrcross;
        case 5: return Pfb;
        case 6: return Phidamp;
        default: return 0;
    }
}
