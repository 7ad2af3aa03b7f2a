#pragma once

#include "Effect/Effect.h"
#include "Effect/EffectLFO.h"

#include <complex>

//! Resonant sweep on complex feedback: each channel keeps a short ring of
//! complex samples; every sample the oldest entry is turned and scaled by a
//! coefficient of magnitude |fb| whose angle the oscillator sweeps, the scaled
//! input is added to its real part, and the real part is the wet output. The
//! coefficient is set once per block and glides across it from the last
//! block's. Writes only the wet signal, cross-mixed left/right. The rings come
//! from the pool and belong to the effect.
class Alienwah final : public Effect
{
public:
    static constexpr int parameterCount = 11;
    static constexpr int presetCount = 4;
    //! Longest ring, in samples.
    static constexpr unsigned char maxDelaySamples = 100;
    //! volume, panning, LFO frequency, randomness, type, stereo, depth,
    //! feedback, delay, L/R cross, phase
    static constexpr unsigned char presets[presetCount][parameterCount] = {
        {127, 64, 70, 0, 0, 62, 60, 105, 25, 0, 64},   // AlienWah 1
        {127, 64, 73, 106, 0, 101, 60, 105, 17, 0, 64}, // AlienWah 2
        {127, 64, 63, 0, 1, 100, 112, 105, 31, 0, 42},  // AlienWah 3
        {93, 64, 25, 0, 1, 66, 101, 11, 47, 0, 86},     // AlienWah 4
    };

    //! Takes both rings from the pool; raises std::bad_alloc.
    explicit Alienwah(EffectParams pars);
    ~Alienwah() override;

    //! May allocate from the pool (the row's delay); raises std::bad_alloc.
    void setpreset(unsigned char npreset) override;
    //! Index 8 reallocates the rings from the pool; raises std::bad_alloc.
    void changepar(int npar, unsigned char value) override;
    unsigned char getpar(int npar) const override;
    //! Real-time safe. Without rings the wet output is silence.
    void outrange(const Stereo<float*>& input, int start, int frames) override;
    //! Silences the rings and restarts them; the coefficients and the
    //! oscillator carry on.
    void cleanup() override;

    //! Returns the rings and takes new cleared ones of min(v, 100) samples;
    //! raises std::bad_alloc (also for 0), leaving the effect without rings.
    void setdelay(unsigned char Pdelay_);
    void setdepth(unsigned char Pdepth_);
    void setfb(unsigned char Pfb_);
    void setvolume(unsigned char Pvolume_);
    void setphase(unsigned char Pphase_);

private:
    //! The ring recursion over a range of the block, with both rings present.
    void ringrange(const Stereo<float*>& input, int start, int frames);

    EffectLFO lfo;

    unsigned char Pvolume;
    unsigned char Pdepth;
    unsigned char Pfb;
    unsigned char Pdelay; //!< the ring length asked for, capped at 100
    unsigned char Pphase;

    float fb;    //!< signed feedback factor, 0.4 <= |fb| < 1
    float depth; //!< 0..1
    float phase; //!< radians

    Stereo<std::complex<float>*> ring;
    Stereo<std::complex<float>> previous; //!< the last block's coefficients
    Stereo<std::complex<float>> current;  //!< this block's coefficients
    int ringPos;    //!< shared by both rings
    int ringLength; //!< entries in each ring: Pdelay, or 0 while the rings are absent
};
