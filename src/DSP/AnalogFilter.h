#pragma once

#include "DSP/Filter.h"

//! Recursive block filter of nine types: one-pole low- and high-pass, two-pole
//! low- and high-pass, band-pass, notch, peak, low shelf and high shelf.
//!
//! One coefficient set, computed from type, frequency, Q, gain and stage
//! count, runs over the block once per stage (stage count + 1 sections in
//! cascade, each with its own history). A fast frequency move (a ratio above 3
//! or a crossing of the near-Nyquist limit) cross-fades the next block from the
//! previous coefficients, run over the new output, to the new ones. Above the
//! limit each type becomes a fixed section: a pass, a gain, silence or (one-pole
//! high-pass) half the difference of successive inputs.
//!
//! Every section it builds has its poles strictly inside the unit circle, at
//! any sample rate: where the single-precision law cannot give that (poles
//! crowding z = 1 or z = -1 at high rates), the nearest stable section of the
//! same type takes its place, its frequency moved as little as a float pair
//! allows.
//!
//! Built in an effect's pool with Allocator::alloc and released with its
//! dealloc; holds no memory of its own.
class AnalogFilter : public Filter
{
public:
    //! y[n] = w0 x[n] + w1 x[n-1] + w2 x[n-2] + r1 y[n-1] + r2 y[n-2]: the
    //! output weights are added (the negated, normalised denominator terms).
    struct Coeff
    {
        float w0, w1, w2;
        float r0; //!< never read
        float r1, r2;
    };

    //! One section's history.
    struct fstage
    {
        float x1; //!< last input
        float x2; //!< input before it
        float y1; //!< last output
        float y2; //!< output before it
    };

    //! Stage count the constructor caps a request at: six sections.
    static constexpr int maxStages = 5;
    //! Stage count setstages caps a request at.
    static constexpr int maxSetStages = 4;
    static constexpr int typeCount = 9;

    //! Type 0..8 (other values act as 0), frequency in Hz, Q, stage count
    //! (capped at 5), sample rate in Hz, block size in samples. A frequency
    //! above the limit (or below a third of 0.1 Hz) requests a cross-fade from
    //! all-zero coefficients, so an uncleaned filter's first block then rises
    //! from silence.
    AnalogFilter(unsigned char Ftype, float Ffreq, float Fq, unsigned char Fstages,
                 unsigned int srate, int bufsize);
    ~AnalogFilter() override = default;

    //! Real-time safe.
    void filteroutrange(float* smp, int start, int frames) override;
    //! Clamps below 0.1 Hz; a fast move cross-fades the next block, except
    //! for the first call after construction.
    void setfreq(float frequency) override;
    void setfreq_and_q(float frequency, float q_) override;
    //! Stored as given; a negative Q counts (and is stored) as 0 at the next
    //! coefficient computation.
    void setq(float q_) override;
    //! Gain in decibels; used by the peak and the shelves only.
    void setgain(float dBgain) override;
    void settype(int type_);
    //! Caps at 4, counts a negative request as 0; a change of the count clears
    //! every history and a pending cross-fade.
    void setstages(int stages_);
    //! Silences every history and drops a pending cross-fade; the settings,
    //! the first-time flag and the limit flags stay.
    void cleanup();

    //! Magnitude of the cascade's response at a frequency in Hz (output gain
    //! not included).
    float H(float freq) const;

    const Coeff& coefficients() const { return coeff; }
    int filtertype() const { return type; }
    int stagecount() const { return stages; }
    float frequency() const { return freq; }
    float quality() const { return q; }
    //! The linear gain ratio.
    float gainratio() const { return gain; }
    bool crossfading() const { return crossfadePending; }

    //! The history of the filter's one section while the filter is exactly
    //! one two-pole section with no cross-fade pending; null otherwise. Its
    //! owner may then run that section itself over a range (y = w0 x + w1 x1
    //! + w2 x2 + r1 y1 + r2 y2 with coefficients(), then times outgain) in
    //! place of filteroutrange, keeping the history up to date.
    fstage* plainsection()
    {
        return stages == 0 && order == 2 && !crossfadePending ? &history[0] : nullptr;
    }

    //! The histories of the filter's stagecount() + 1 two-pole sections while
    //! no cross-fade is pending; null otherwise. Its owner may then run the
    //! sections itself over a range (each as plainsection describes, in turn,
    //! then times outgain) in place of filteroutrange, keeping them up to date.
    fstage* plainsections() { return order == 2 && !crossfadePending ? history : nullptr; }

private:
    void computefiltercoefs();
    //! One section of the given order over frames samples, in place.
    static void singlefilterout(float* smp, int frames, fstage& hist, const Coeff& c, int order_);

    Coeff coeff;
    Coeff prevCoeff; //!< taken at the last fast move, run by the cross-fade
    fstage history[maxStages + 1];
    fstage prevHistory[maxStages + 1];
    int type;
    int stages; //!< sections less one
    float freq;
    float q;
    float gain; //!< linear ratio
    int order;  //!< 1 for the one-pole types, 2 for the others
    int prevOrder; //!< the order prevCoeff was computed for
    bool crossfadePending; //!< the next block cross-fades
    bool firstTime;        //!< the next setfreq requests no cross-fade
    bool aboveLimit;
    bool prevAboveLimit;
};
