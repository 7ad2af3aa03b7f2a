#pragma once

#include "Effect/Effect.h"

class AnalogFilter;
class Unison;

//! Stereo reverberator from a mono input: the averaged channels pass an
//! initial delay with its own feedback, for type 2 a unison bandwidth stage,
//! and an optional two-pole low- and high-pass; they then feed eight parallel
//! feedback combs per channel, each damped by a one-pole low-pass in its
//! loop, followed by four all-passes in series. Comb and all-pass lengths
//! come from a tuning table (types 1 and 2) or from the library-wide random
//! generator (type 0), scaled by the room size and the sample rate; each
//! comb's feedback decays by 60 dB in the reverb time.
//!
//! Every line, both filters and the stage come from the pool and belong to
//! the effect. A change that does not fit the pool raises std::bad_alloc and
//! leaves the element it failed on absent; the effect then plays what the
//! present elements give, until a later change that fits brings the rest
//! back.
class Reverb final : public Effect
{
public:
    static constexpr int parameterCount = 13;
    static constexpr int presetCount = 13;
    static constexpr int combCount = 16;   //!< eight per channel
    static constexpr int allpassCount = 8; //!< four per channel
    //! Mono frames processed at a time: hosts announce blocks far larger
    //! than a stack should hold.
    static constexpr int monoChunkFrames = 512;
    //! volume, panning, time, initial delay, initial-delay feedback, (unused),
    //! (unused), low-pass, high-pass, damping, type, room size, bandwidth
    static constexpr unsigned char presets[presetCount][parameterCount] = {
        {80, 64, 63, 24, 0, 0, 0, 85, 5, 83, 1, 64, 20},      // Cathedral 1
        {80, 64, 69, 35, 0, 0, 0, 127, 0, 71, 0, 64, 20},     // Cathedral 2
        {80, 64, 69, 24, 0, 0, 0, 127, 75, 78, 1, 85, 20},    // Cathedral 3
        {90, 64, 51, 10, 0, 0, 0, 127, 21, 78, 1, 64, 20},    // Hall 1
        {90, 64, 53, 20, 0, 0, 0, 127, 75, 71, 1, 64, 20},    // Hall 2
        {100, 64, 33, 0, 0, 0, 0, 127, 0, 106, 0, 30, 20},    // Room 1
        {100, 64, 21, 26, 0, 0, 0, 62, 0, 77, 1, 45, 20},     // Room 2
        {110, 64, 14, 0, 0, 0, 0, 127, 5, 71, 0, 25, 20},     // Basement
        {85, 80, 84, 20, 42, 0, 0, 51, 0, 78, 1, 105, 20},    // Tunnel
        {95, 64, 26, 60, 71, 0, 0, 114, 0, 64, 1, 64, 20},    // Echoed 1
        {90, 64, 40, 88, 71, 0, 0, 114, 0, 88, 1, 64, 20},    // Echoed 2
        {90, 64, 93, 15, 0, 0, 0, 114, 0, 77, 0, 95, 20},     // Very Long 1
        {90, 64, 111, 30, 0, 0, 0, 114, 90, 74, 1, 80, 20},   // Very Long 2
    };
    //! Comb and all-pass lengths in samples at 44100 Hz and room size 64;
    //! column j serves comb j and j + 8 (all-pass j and j + 4). Row 0 is
    //! never read: type 0 draws its lengths.
    static constexpr int combtunings[3][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
        {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617},
    };
    static constexpr int aptunings[3][4] = {
        {0, 0, 0, 0},
        {225, 341, 441, 556},
        {225, 341, 441, 556},
    };

    //! Draws 24 lengths, then applies the program: takes every line, the
    //! filters it switches on and (type 2) the stage from the pool. Raises
    //! std::bad_alloc, leaving nothing taken.
    explicit Reverb(EffectParams pars);
    ~Reverb() override;

    //! Applies program min(n, 12). Allocates from the pool; raises std::bad_alloc.
    void setpreset(unsigned char npreset) override;
    //! Indices 3, 7, 8, 10 and 11 allocate from the pool; raises std::bad_alloc.
    void changepar(int npar, unsigned char value) override;
    unsigned char getpar(int npar) const override;
    //! Real-time safe. Skips every absent element.
    void outrange(const Stereo<float*>& input, int start, int frames) override;
    //! Silences the lines and filters; positions and the stage stay.
    void cleanup() override;

    //! Writes frames samples of one channel's output: the mono samples
    //! through the channel's combs (their sum) and all-passes, times gain.
    void processmono(int ch, float* output, const float* mono, int frames, float gain);

    //! Rebuilds every line for type min(v, 2) at the current room size,
    //! draws type 0's lengths, (type 2) builds a new stage, recomputes the
    //! feedbacks and clears. Allocates from the pool; raises std::bad_alloc,
    //! leaving the line or stage it failed on absent.
    void settype(unsigned char Ptype_);
    //! 127 switches the low-pass off. Allocates from the pool; raises std::bad_alloc.
    void setlpf(unsigned char Plpf_);
    //! 0 switches the high-pass off. Allocates from the pool; raises std::bad_alloc.
    void sethpf(unsigned char Phpf_);
    void setvolume(unsigned char Pvolume_);
    void settime(unsigned char Ptime_);
    //! Replaces the initial-delay line when its length changes (or when the
    //! line a length needs is missing). Allocates from the pool; raises std::bad_alloc.
    void setidelay(unsigned char Pidelay_);
    void setidelayfb(unsigned char Pidelayfb_);
    void setlohidamp(unsigned char Plohidamp_);
    //! Rebuilds like settype. Allocates from the pool; raises std::bad_alloc.
    void setroomsize(unsigned char Proomsize_);
    void setbandwidth(unsigned char Pbandwidth_);

    int comblength(int j) const { return combLength[j]; }
    int allpasslength(int j) const { return allpassLength[j]; }
    bool hascombline(int j) const { return combLine[j] != nullptr; }
    bool hasallpassline(int j) const { return allpassLine[j] != nullptr; }
    float combfeedback(int j) const { return combFeedback[j]; }
    int idelaylength() const { return idelayLength; }
    bool hasidelayline() const { return idelayLine != nullptr; }
    float idelayfeedback() const { return idelayFeedback; }
    float dampingfactor() const { return dampFactor; }
    float roomsizefactor() const { return roomSizeFactor; }
    float roomsizegain() const { return roomSizeGain; }
    //! Null while switched off (or not built).
    const AnalogFilter* lowpassfilter() const { return lowpass; }
    const AnalogFilter* highpassfilter() const { return highpass; }
    //! Null unless type 2 was built.
    const Unison* bandwidthstage() const { return bandwidthStage; }

private:
    //! Switches a two-pole filter of the given type off, or on at
    //! exp(ln(topHz) sqrt(v / 127)) + offsetHz (retuned when it exists, built
    //! in the pool when not). May allocate; raises std::bad_alloc.
    void tunefilter(AnalogFilter*& filter, unsigned char type, bool on, float topHz,
                    float offsetHz, unsigned char v);
    //! Returns everything taken from the pool.
    void release();
    //! Replaces frames mono samples by the initial delay's output.
    void initialdelay(float* mono, int frames);
    //! The feedback of every comb from the time byte and the lengths.
    void computefeedbacks();

    unsigned char Pvolume;
    unsigned char Ptime;
    unsigned char Pidelay;
    unsigned char Pidelayfb;
    unsigned char Plpf;       //!< 127: low-pass off
    unsigned char Phpf;       //!< 0: high-pass off
    unsigned char Plohidamp;  //!< never below 64
    unsigned char Ptype;      //!< 0..2
    unsigned char Proomsize;  //!< never 0
    unsigned char Pbandwidth;

    int idelayLength; //!< below 2: no line
    int idelayPos;
    float dampFactor;
    float idelayFeedback;
    float roomSizeFactor;
    float roomSizeGain;

    int combLength[combCount];
    int allpassLength[allpassCount];
    Unison* bandwidthStage;
    float* combLine[combCount];
    int combPos[combCount];
    float combFeedback[combCount];
    float combLowpass[combCount];
    float* allpassLine[allpassCount];
    int allpassPos[allpassCount];
    float* idelayLine;
    AnalogFilter* lowpass;
    AnalogFilter* highpass;
};
