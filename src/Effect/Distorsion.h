#pragma once

#include "Effect/Effect.h"

class AnalogFilter;

//! Wave-shaping distortion: the input, amplified by a drive gain that may be
//! inverted, is taken as two channels (stereo) or as one mixed channel
//! (mono), bent through one of fourteen transfer curves and filtered by a
//! low-pass and a high-pass per channel, before or after the curve; a level
//! and the L/R cross finish it. In mono only the left filters run, and the
//! right channel is a copy of the left. Writes only the wet signal.
//!
//! The four filters come from the pool at construction and belong to the
//! effect; parameters only move their frequencies. Their histories are the
//! only signal state, cleared by cleanup.
class Distorsion final : public Effect
{
public:
    static constexpr int parameterCount = 11;
    static constexpr int presetCount = 6;
    //! Shaper types: the type byte 0..13 selects curve 1..14.
    static constexpr unsigned char typeCount = 14;
    //! volume, panning, L/R cross, drive, level, type, negate, low-pass,
    //! high-pass, stereo, pre-filtering
    static constexpr unsigned char presets[presetCount][parameterCount] = {
        {127, 64, 35, 56, 70, 0, 0, 96, 0, 0, 0},    // Overdrive 1
        {127, 64, 35, 29, 75, 1, 0, 127, 0, 0, 0},   // Overdrive 2
        {64, 64, 35, 75, 80, 5, 0, 127, 105, 1, 0},  // A. Exciter 1
        {64, 64, 35, 85, 62, 1, 0, 127, 118, 1, 0},  // A. Exciter 2
        {127, 64, 35, 63, 75, 2, 0, 55, 0, 0, 0},    // Guitar Amp
        {127, 64, 35, 88, 75, 4, 0, 127, 0, 1, 0},   // Quantisize
    };

    //! Takes the four filters from the pool; raises std::bad_alloc (having
    //! returned whatever it took).
    explicit Distorsion(EffectParams pars);
    ~Distorsion() override;

    //! Applies row min(n, 5), two thirds of its volume byte outside an
    //! insertion, and clears the filter histories.
    void setpreset(unsigned char npreset) override;
    void changepar(int npar, unsigned char value) override;
    unsigned char getpar(int npar) const override;
    //! Real-time safe.
    void outrange(const Stereo<float*>& input, int start, int frames) override;
    //! Clears the histories of the four filters.
    void cleanup() override;

    //! Filters one whole block of each buffer in place: the left one with
    //! the left low-pass and then high-pass; the right one likewise, in
    //! stereo only. Real-time safe.
    void applyfilters(float* efxoutl_, float* efxoutr_);

    //! Volume byte 0 also clears the filter histories.
    void setvolume(unsigned char Pvolume_);
    void setlpf(unsigned char Plpf_);
    void sethpf(unsigned char Phpf_);

private:
    //! The range form of applyfilters.
    void filterrange(float* smpl, float* smpr, int start, int frames);

    unsigned char Pvolume;
    unsigned char Pdrive;
    unsigned char Plevel;
    unsigned char Ptype;   //!< 0..13
    unsigned char Pnegate; //!< 0 or 1
    unsigned char Plpf;
    unsigned char Phpf;
    unsigned char Pstereo;       //!< 0 or 1
    unsigned char Pprefiltering; //!< stored as given: any non-zero byte means on

    AnalogFilter* lpfl;
    AnalogFilter* lpfr;
    AnalogFilter* hpfl;
    AnalogFilter* hpfr;

    // This block's gains, formed at its start.
    float driveGain;
    float levelGain;
};
