#pragma once

#include "Effect/Effect.h"
#include "Effect/EffectLFO.h"

//! Stereo chorus and flanger: one quarter-second circular line per channel,
//! read at a delay that the oscillator sets once per block and that glides
//! linearly across the block. The value read is the wet output and is also
//! fed back into the line. Writes only the wet signal, panned last.
class Chorus final : public Effect
{
public:
    static constexpr int parameterCount = 12;
    static constexpr int presetCount = 10;
    //! volume, panning, LFO frequency, randomness, type, stereo, depth, delay,
    //! feedback, L/R cross, flange mode, subtract output
    static constexpr unsigned char presets[presetCount][parameterCount] = {
        {64, 64, 50, 0, 0, 90, 40, 85, 64, 119, 0, 0},     // Chorus 1
        {64, 64, 45, 0, 0, 98, 56, 90, 64, 19, 0, 0},      // Chorus 2
        {64, 64, 29, 0, 1, 42, 97, 95, 90, 127, 0, 0},     // Chorus 3
        {64, 64, 26, 0, 0, 42, 115, 18, 90, 127, 0, 0},    // Celeste 1
        {64, 64, 29, 117, 0, 50, 115, 9, 31, 127, 0, 1},   // Celeste 2
        {64, 64, 57, 0, 0, 60, 23, 3, 62, 0, 0, 0},        // Flange 1
        {64, 64, 33, 34, 1, 40, 35, 3, 109, 0, 0, 0},      // Flange 2
        {64, 64, 53, 34, 1, 94, 35, 3, 54, 0, 0, 1},       // Flange 3
        {64, 64, 40, 0, 1, 62, 12, 19, 97, 0, 0, 0},       // Flange 4
        {64, 64, 55, 105, 0, 24, 39, 19, 17, 0, 0, 1},     // Flange 5
    };

    //! Takes two lines of a quarter second (at least one sample) from the
    //! pool; raises std::bad_alloc (also at 0 Hz, where a line holds none).
    explicit Chorus(EffectParams pars);
    ~Chorus() override;

    void setpreset(unsigned char npreset) override;
    void changepar(int npar, unsigned char value) override;
    unsigned char getpar(int npar) const override;
    //! Real-time safe, except for the warning of getdelay.
    void outrange(const Stereo<float*>& input, int start, int frames) override;
    //! Silences the lines; positions, delays and the oscillator carry on.
    void cleanup() override;

    //! Delay in samples for an oscillator value. A delay the line cannot hold
    //! is reported on standard error and replaced by the longest it can.
    float getdelay(float xlfo);

    void setdepth(unsigned char Pdepth_);
    void setdelay(unsigned char Pdelay_);
    void setfb(unsigned char Pfb_);
    void setvolume(unsigned char Pvolume_);

private:
    unsigned char Pvolume;
    unsigned char Pdepth;
    unsigned char Pdelay;
    unsigned char Pfb;
    unsigned char Pflangemode; //!< 0 or 1
    unsigned char Poutsub;     //!< 0 or 1

    EffectLFO lfo;

    float depth; //!< seconds
    float delay; //!< seconds
    float fb;

    // Delays in samples at the start and at the end of the current block.
    float dl1, dl2, dr1, dr2;
    float lfol, lfor; //!< this block's oscillator outputs

    const int maxdelay; //!< line length in samples: a quarter second, at least one
    Stereo<float*> delaySample;
    int dlk, drk; //!< write positions
};
