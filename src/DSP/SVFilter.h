#pragma once

#include "DSP/Filter.h"

//! State-variable block filter: each section keeps low-pass, high-pass,
//! band-pass and notch outputs at once and the type picks one of them.
//!
//! Stage count + 1 sections run in cascade, each with its own state, all
//! sharing one parameter set. A fast frequency move (a ratio above 3 or a
//! crossing of the near-Nyquist limit) cross-fades the next block from the
//! previous parameters, run over the new output, to the new ones; the
//! sections' states then continue from where that second pass left them.
//! A type outside 0..3 is reported once on the standard error stream and
//! leaves the blocks unchanged until a valid type is set.
//!
//! Built in an effect's pool with Allocator::alloc and released with its
//! dealloc; holds no memory of its own.
class SVFilter : public Filter
{
public:
    //! One section's outputs of the last sample; low and band are its memory.
    struct fstage
    {
        float low, high, band, notch;
    };

    struct parameters
    {
        float freqFactor;  //!< F, at most 0.99999
        float damping;     //!< D
        float dampingRoot; //!< square root of D
    };

    //! Stage count the constructor caps a request at: six sections.
    static constexpr int maxStages = 5;
    //! Stage count setstages caps a request at.
    static constexpr int maxSetStages = 4;
    static constexpr int typeCount = 4;

    //! Type 0 low-pass, 1 high-pass, 2 band-pass, 3 notch; frequency in Hz,
    //! Q, stage count (capped at 5), sample rate in Hz, block size in samples.
    //! Construction never requests a cross-fade.
    SVFilter(unsigned char Ftype, float Ffreq, float Fq, unsigned char Fstages, unsigned int srate,
             int bufsize);
    ~SVFilter() override = default;

    //! Real-time safe; writes one line on the standard error stream when it
    //! first meets an invalid type.
    void filteroutrange(float* smp, int start, int frames) override;
    //! Clamps below 0.1 Hz; a fast move cross-fades the next block (also on
    //! the first call after construction).
    void setfreq(float frequency) override;
    void setfreq_and_q(float frequency, float q_) override;
    void setq(float q_) override;
    //! Stored as a ratio; the filtering does not use it.
    void setgain(float dBgain) override;
    //! Stored unchecked; see the class comment for types outside 0..3.
    void settype(int type_);
    //! Caps at 4, counts a negative request as 0; zeroes every state and the
    //! limit flags, also when the count is unchanged. A pending cross-fade stays.
    void setstages(int stages_);
    //! Zeroes every state and the limit flags; a pending cross-fade stays.
    void cleanup();

    const parameters& coefficients() const { return par; }
    int filtertype() const { return type; }
    int stagecount() const { return stages; }
    float frequency() const { return freq; }
    float quality() const { return q; }
    //! The linear gain ratio.
    float gainratio() const { return gain; }
    bool crossfading() const { return crossfadePending; }

private:
    void computefiltercoefs();
    //! One section over frames samples in place; the type must be valid.
    void singlefilterout(float* smp, int frames, fstage& x, const parameters& p) const;
    //! Reports an invalid type once; true when the type is valid.
    bool checktype();

    fstage st[maxStages + 1];
    //! The sections' states at the start of a cross-faded block, run on by
    //! the previous parameters through the block and taken over at its end.
    fstage crossfadeSt[maxStages + 1];
    parameters par;
    parameters prevPar; //!< taken at the last fast move, run by the cross-fade
    int type;
    int stages; //!< sections less one
    float freq;
    float q;
    float gain; //!< linear ratio
    bool aboveLimit;
    bool prevAboveLimit;
    bool crossfadePending; //!< the next block cross-fades
    bool firstTime;        //!< the next setfreq requests no cross-fade
    bool typeReported;     //!< the invalid type in force has been reported
};
