#pragma once

#include "Effect/Effect.h"

//! Stereo echo: one two-second delay line per channel, a left/right offset
//! around a common delay, cross-mixing of the delayed signals, and inverted
//! feedback through a one-pole damping filter. Writes only the echoes.
class Echo final : public Effect
{
public:
    static constexpr int parameterCount = 7;
    static constexpr int presetCount = 9;
    //! volume, panning, delay, L/R delay, L/R cross, feedback, high damp
    static constexpr unsigned char presets[presetCount][parameterCount] = {
        {67, 64, 35, 64, 30, 59, 0},    // Echo 1
        {67, 64, 21, 64, 30, 59, 0},    // Echo 2
        {67, 75, 60, 64, 30, 59, 10},   // Echo 3
        {67, 60, 44, 64, 30, 0, 0},     // Simple Echo
        {67, 60, 102, 50, 30, 82, 48},  // Canyon
        {67, 64, 44, 17, 0, 82, 24},    // Panning Echo 1
        {81, 60, 46, 118, 100, 68, 18}, // Panning Echo 2
        {81, 60, 26, 100, 127, 67, 36}, // Panning Echo 3
        {62, 64, 28, 64, 100, 90, 55},  // Feedback Echo
    };

    //! Takes two lines of two seconds from the pool; raises std::bad_alloc.
    explicit Echo(EffectParams pars);
    ~Echo() override;

    void setpreset(unsigned char npreset) override;
    void changepar(int npar, unsigned char value) override;
    unsigned char getpar(int npar) const override;
    void outrange(const Stereo<float*>& input, int start, int frames) override;
    void cleanup() override;

    void setvolume(unsigned char Pvolume_);
    void setdelay(unsigned char Pdelay_);
    void setlrdelay(unsigned char Plrdelay_);
    void setfb(unsigned char Pfb_);
    void sethidamp(unsigned char Phidamp_);

private:
    //! Line length in samples: two seconds.
    unsigned int lineLength() const { return 2 * samplerate; }
    //! Clears the lines and sets both delays to their new targets at once.
    void initdelays();

    unsigned char Pvolume;
    unsigned char Pdelay;
    unsigned char Plrdelay;
    unsigned char Pfb;
    unsigned char Phidamp;

    float fb;
    float hidamp;      //!< weight of the new value in the damping filter
    float lrdelay;     //!< seconds, subtracted on the left, added on the right
    float avgDelay;    //!< seconds

    Stereo<float*> delay; //!< the two lines
    Stereo<float> old;    //!< damping filter states: last value written
    Stereo<int> pos;      //!< read positions
    Stereo<int> delta;    //!< current delays, samples
    Stereo<int> ndelta;   //!< target delays, samples
};
