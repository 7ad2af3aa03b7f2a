/*
 * Turns panning and cross-mix bytes into gains, and routes both whole-block entry points into the
 * derived class's outrange, which applies those gains to the samples.
 */
#include "Effect/Effect.h"

#include <cmath>

// Volumes, pan gains and lrcross stay uninitialised here; a derived constructor must set them
// before processing, as Phaser does through setpreset.
Effect::Effect(EffectParams pars)
    : Ppreset(pars.Ppreset), efxoutl(pars.efxoutl), efxoutr(pars.efxoutr),
      filterpars(pars.filterpars), insertion(pars.insertion), memory(pars.alloc),
      samplerate(pars.srate), buffersize(pars.bufsize),
      samplerate_f(static_cast<float>(pars.srate)),
      halfsamplerate_f(static_cast<float>(pars.srate) * 0.5f),
      buffersize_f(static_cast<float>(pars.bufsize)), bufferbytes(pars.bufsize * 4)
{
}

void Effect::out(const Stereo<float*>& smp)
{
    outrange(smp, 0, buffersize);
}

void Effect::out(float* const smpsl, float* const smpsr)
{
    out(Stereo<float*>(smpsl, smpsr));
}

void Effect::setpanning(char Ppanning_)
{
    Ppanning = Ppanning_;
    // The byte is signed: 0 and every negative value pan like 1.
    float t = Ppanning > 0 ? static_cast<float>(Ppanning - 1) * 0.007936508f // 1/126
                           : 0.0f;
    // Low bytes pan left: 1 gives gains 1 and about 0, 127 the reverse.
    pangainL = cosf(t * 1.5707964f); // pi/2
    pangainR = cosf((1.0f - t) * 1.5707964f);
}

void Effect::setlrcross(char Plrcross_)
{
    Plrcross = Plrcross_;
    lrcross = static_cast<float>(Plrcross) * 0.007874016f; // 1/127
}

void Effect::crossover(float& a, float& b, float crossover)
{
    // Copies are needed because a is overwritten before b is computed: (1, 0) at 0.25 becomes
    // (0.75, 0.25).
    const float tmpa = a;
    const float tmpb = b;
    a = tmpa * (1.0f - crossover) + tmpb * crossover;
    b = tmpb * (1.0f - crossover) + tmpa * crossover;
}
