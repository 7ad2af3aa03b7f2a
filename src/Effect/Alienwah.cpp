#include "Effect/Alienwah.h"

#include <algorithm>
#include <cmath>

Alienwah::Alienwah(EffectParams pars)
    : Effect(pars), lfo(static_cast<float>(pars.srate), static_cast<float>(pars.bufsize)),
      Pvolume(0), Pdepth(0), Pfb(0), Pdelay(0), Pphase(0), fb(0.0f), depth(0.0f), phase(0.0f),
      ring(nullptr, nullptr), previous(std::complex<float>(0.0f, 0.0f)),
      current(std::complex<float>(0.0f, 0.0f)), ringPos(0),
      ringLength(0)
{
    // A failure here leaves no ring behind: setdelay returns what it took.
    setpreset(Ppreset);
    cleanup();
    // The first block glides from a real coefficient.
    previous.l = previous.r = std::complex<float>(fb, 0.0f);
}

Alienwah::~Alienwah()
{
    memory.devalloc(ring.l);
    memory.devalloc(ring.r);
}

void Alienwah::outrange(const Stereo<float*>& input, int start, int frames)
{
    if (start == 0)
    {
        float lfol, lfor;
        lfo.effectlfoout(&lfol, &lfor);
        const float sweep = depth * 6.2831855f; // 2 pi
        const float angleL = lfol * sweep + phase;
        const float angleR = lfor * sweep + phase;
        current.l = std::complex<float>(fb * cosf(angleL), fb * sinf(angleL));
        current.r = std::complex<float>(fb * cosf(angleR), fb * sinf(angleR));
    }
    const std::complex<float> clfol = current.l;
    const std::complex<float> clfor = current.r;

    if (ringLength == 0)
    {
        std::fill(efxoutl + start, efxoutl + start + frames, 0.0f);
        std::fill(efxoutr + start, efxoutr + start + frames, 0.0f);
    }
    else
    {
        // Formed in double so that the input scale loses nothing before the
        // one rounding of the product.
        const double inputScale = 1.0 - static_cast<double>(std::fabs(fb));
        const float outputGain = fb + 0.1f;
        for (int k = 0; k < frames; ++k)
        {
            const int i = start + k;
            const float x = static_cast<float>(i) / buffersize_f;
            const float y = 1.0f - x;

            const std::complex<float> ql(x * clfol.real() + y * previous.l.real(),
                                         x * clfol.imag() + y * previous.l.imag());
            const std::complex<float> pl = ql * ring.l[ringPos];
            const float ul = static_cast<float>(static_cast<double>(pangainL)
                                                * (static_cast<double>(input.l[k]) * inputScale));
            const float rel = pl.real() + ul;
            ring.l[ringPos] = std::complex<float>(rel, pl.imag());
            const float sl = outputGain * (rel * 10.0f);

            const std::complex<float> qr(x * clfor.real() + y * previous.r.real(),
                                         x * clfor.imag() + y * previous.r.imag());
            const std::complex<float> pr = qr * ring.r[ringPos];
            const float ur = static_cast<float>(static_cast<double>(pangainR)
                                                * (static_cast<double>(input.r[k]) * inputScale));
            const float rer = pr.real() + ur;
            ring.r[ringPos] = std::complex<float>(rer, pr.imag());
            const float sr = outputGain * (rer * 10.0f);

            if (++ringPos >= ringLength)
                ringPos = 0;

            efxoutl[i] = lrcross * sr + (1.0f - lrcross) * sl;
            efxoutr[i] = lrcross * sl + (1.0f - lrcross) * sr;
        }
    }

    if (endsblock(start, frames))
        previous = current;
}

void Alienwah::cleanup()
{
    const std::complex<float> zero(0.0f, 0.0f);
    // ringLength is 0 while a ring is absent, so nothing absent is touched.
    std::fill(ring.l, ring.l + ringLength, zero);
    std::fill(ring.r, ring.r + ringLength, zero);
    ringPos = 0;
}

void Alienwah::setdelay(unsigned char Pdelay_)
{
    memory.devalloc(ring.l);
    memory.devalloc(ring.r);
    ringLength = 0;
    ringPos = 0;

    Pdelay = std::min(Pdelay_, maxDelaySamples);
    ring.l = memory.valloc<std::complex<float>>(Pdelay);
    try
    {
        ring.r = memory.valloc<std::complex<float>>(Pdelay);
    }
    catch (...)
    {
        // One ring is no use: give it back so the pool keeps its space.
        memory.devalloc(ring.l);
        throw;
    }
    ringLength = Pdelay;
    cleanup();
}

void Alienwah::setdepth(unsigned char Pdepth_)
{
    Pdepth = Pdepth_;
    depth = Pdepth * 0.007874016f; // 1/127
}

void Alienwah::setfb(unsigned char Pfb_)
{
    Pfb = Pfb_;
    // 64.1 rather than 64 keeps byte 0 short of a loop gain of 1; the floor
    // of 0.4 keeps the centre bytes resonant.
    fb = sqrtf(fabsf(static_cast<float>(Pfb - 64) * 0.0156006245f)); // 1/64.1
    if (fb < 0.4f)
        fb = 0.4f;
    if (Pfb < 64)
        fb = -fb;
}

void Alienwah::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    outvolume = Pvolume * 0.007874016f; // 1/127
    volume = insertion ? outvolume : 1.0f;
}

void Alienwah::setphase(unsigned char Pphase_)
{
    Pphase = Pphase_;
    phase = static_cast<float>(Pphase - 64) * 0.049087387f; // pi/64
}

void Alienwah::setpreset(unsigned char npreset)
{
    npreset = applypresetrow(presets, npreset);
    if (!insertion)
        changepar(0, presets[npreset][0] >> 1);
    Ppreset = npreset;
}

void Alienwah::changepar(int npar, unsigned char value)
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
        case 7: setfb(value); break;
        case 8: setdelay(value); break;
        case 9: setlrcross(value); break;
        case 10: setphase(value); break;
        default: break;
    }
}

unsigned char Alienwah::getpar(int npar) const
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
        case 7: return Pfb;
        case 8: return Pdelay;
        case 9: return Plrcross;
        case 10: return Pphase;
        default: return 0;
    }
}
