#pragma once

#include "Effect/Effect.h"
#include "Effect/EffectLFO.h"

//! Stereo phaser: each channel runs through a chain of all-pass stages whose
//! coefficient the oscillator sweeps once per block, with feedback.
//!
//! Two modes, chosen per block by the analog byte: a digital chain of two
//! first-order sections per stage with left/right cross-over, or one modelled
//! analog cell per stage with mismatched stages, signal-dependent distortion
//! and feedback after the second stage. Writes only the wet signal. The stage
//! histories come from the pool and are replaced whenever the stage count
//! changes; while they are absent (a refused request) the wet output is silent.
class Phaser final : public Effect
{
public:
    static constexpr int parameterCount = 15;
    static constexpr int presetCount = 12;
    //! The length of the analog mismatch table.
    static constexpr unsigned char maxStages = 12;
    //! volume, panning, LFO frequency, randomness, type, stereo, depth,
    //! feedback, stages, L/R cross | offset, subtract output, phase | width,
    //! hyper, distortion, analog
    static constexpr unsigned char presets[presetCount][parameterCount] = {
        {64, 64, 36, 0, 0, 64, 110, 64, 1, 0, 0, 20, 0, 0, 0},      // Phaser 1
        {64, 64, 35, 0, 0, 88, 40, 64, 3, 0, 0, 20, 0, 0, 0},       // Phaser 2
        {64, 64, 31, 0, 0, 66, 68, 107, 2, 0, 0, 20, 0, 0, 0},      // Phaser 3
        {39, 64, 22, 0, 0, 66, 67, 10, 5, 0, 1, 20, 0, 0, 0},       // Phaser 4
        {64, 64, 20, 0, 1, 110, 67, 78, 10, 0, 0, 20, 0, 0, 0},     // Phaser 5
        {64, 64, 53, 100, 0, 58, 37, 78, 3, 0, 0, 20, 0, 0, 0},     // Phaser 6
        {64, 64, 14, 0, 1, 64, 64, 40, 4, 10, 0, 110, 1, 20, 1},    // Analog Phaser 1
        {64, 64, 14, 5, 1, 64, 70, 40, 6, 10, 0, 110, 1, 20, 1},    // Analog Phaser 2
        {64, 64, 9, 0, 0, 64, 60, 40, 8, 10, 0, 40, 0, 20, 1},      // Analog Phaser 3
        {64, 64, 14, 10, 0, 64, 45, 80, 7, 10, 1, 110, 1, 20, 1},   // Analog Phaser 4
        {25, 64, 127, 10, 0, 64, 25, 16, 8, 100, 0, 25, 0, 20, 1},  // Analog Phaser 5
        {64, 64, 1, 10, 1, 64, 70, 40, 12, 10, 0, 110, 1, 20, 1},   // Analog Phaser 6
    };

    //! Takes the stage histories of its preset from the pool; raises
    //! std::bad_alloc (having returned whatever it took).
    explicit Phaser(EffectParams pars);
    ~Phaser() override;

    void setpreset(unsigned char npreset) override;
    //! Parameter 8 replaces the stage histories: may allocate, never call it
    //! during out(). A refused request raises std::bad_alloc and leaves the
    //! phaser silent, its count as asked, until a later request succeeds.
    void changepar(int npar, unsigned char value) override;
    unsigned char getpar(int npar) const override;
    //! Real-time safe.
    void outrange(const Stereo<float*>& input, int start, int frames) override;
    //! Clears histories and carries; the oscillator runs on.
    void cleanup() override;

    //! The limited normal-mode coefficient that an oscillator value asks for.
    float normalGain(float lfoValue) const;
    //! The analog-mode sweep target that an oscillator value asks for.
    float analogTarget(float lfoValue) const;

    void setvolume(unsigned char Pvolume_);
    void setdepth(unsigned char Pdepth_);
    void setfb(unsigned char Pfb_);
    void setdistortion(unsigned char Pdistortion_);
    void setwidth(unsigned char Pwidth_);
    void setphase(unsigned char Pphase_);
    void setoffset(unsigned char Poffset_);

private:
    //! Returns the present histories and takes new ones (see changepar).
    void setstages(unsigned char Pstages_);
    //! Returns every present history to the pool and leaves no stages.
    void releaseStages();
    //! setstages takes all six histories or none; the count alone can be
    //! above 0 while they are absent (a refused request).
    bool stagesPresent() const { return old.l != nullptr && Pstages > 0; }

    //! The oscillator step and the sweep targets of a new block.
    void beginblock();
    void normalPhase(const Stereo<float*>& input, int start, int frames);
    //! normalPhase with both channels in two lanes; Sections fixes the
    //! section count (0: twice the stage count).
    template <int Sections>
    void normalPairs(const Stereo<float*>& input, int start, int frames);
    void AnalogPhase(const Stereo<float*>& input, int start, int frames);
    //! The values of the analog chain that stay fixed for a block, copied
    //! where no write to a history can change them.
    struct AnalogLaw
    {
        float constant[maxStages]; //!< each stage's resistance constant
        float scale[maxStages];    //!< each stage's mismatch x minimum resistance
        float distortion;
        float capacitanceRate;
        int stages;
    };
    AnalogLaw analogLaw() const;
    //! AnalogPhase one sample after the other, both channels in turn: the
    //! portable path, and the wrapping sweep's. Both analog paths store the
    //! chain's output negated when the subtract flag is set.
    void analogSamples(const Stereo<float*>& input, int start, int frames);
    //! AnalogPhase with both channels in two lanes, for a stage count of
    //! Stages (1 to 12) and a sweep that does not wrap.
    template <int Stages>
    void analogPairs(const Stereo<float*>& input, int start, int frames);
    //! The digital chain of one channel for one sample.
    float applyPhase(float x, float g, float* old);
    //! The analog chain of one channel for one sample; cd carries the
    //! distortion from stage to stage and from sample to sample.
    static float applyPhase(const AnalogLaw& law, float x, float g, float fb_, float& cd, float* y1,
                            float* x1);
    void analog_setup();

    EffectLFO lfo;

    unsigned char Pvolume;
    unsigned char Pdistortion;
    unsigned char Pdepth;
    unsigned char Pwidth;
    unsigned char Pfb;
    unsigned char Poffset;
    unsigned char Pstages;
    unsigned char Poutsub;
    unsigned char Pphase;
    unsigned char Phyper;
    unsigned char Panalog;
    bool wrap; //!< the analog sweep wraps (oscillator type written as 2)

    float distortion;
    float width;
    float offsetAmount;
    float fb;
    float depth;
    float phase;

    Stereo<float*> old;    //!< normal mode: one value per section, 2 per stage
    Stereo<float*> xn1;    //!< analog mode: previous input of each stage
    Stereo<float*> yn1;    //!< analog mode: previous output of each stage
    Stereo<float> diff;    //!< analog mode: per-sample step of the sweep
    Stereo<float> oldgain; //!< sweep value the previous block ended on
    Stereo<float> fbCarry; //!< feedback times the last output sample
    Stereo<float> gain;    //!< normal mode: this block's coefficient target
    Stereo<float> sweep;   //!< analog mode: sweep value of the last sample
    Stereo<float> distortionCarry; //!< analog mode: see applyPhase

    float inverseBlockLength;
    float stageOffsets[maxStages];
    float mismatch;
    float minResistance;      //!< ohms
    float maxResistance;      //!< ohms
    float resistanceRatio;    //!< minimum over maximum
    float resistanceConstant;
    float capacitance;        //!< farads
    float capacitanceRate;    //!< 2 * capacitance * sample rate
};
