#pragma once

#include "Misc/Util.h"

#include <algorithm>
#include <cmath>

class Allocator;
class FilterParams;

//! Abstract base of the block filters an effect owns.
//!
//! A filter is built in its effect's pool (Allocator::alloc) and released
//! with the pool's dealloc; it never touches the general heap. The owner
//! steers it between blocks through the setters and hands it each block of
//! the size it was built for, whole (filterout) or in consecutive ranges
//! (filteroutrange) that give the same numbers as the whole block.
class Filter
{
public:
    //! Sample rate in Hz, block size in samples; both fixed for the filter's life.
    Filter(unsigned int srate, int bufsize);
    virtual ~Filter() = default;

    //! Filters block samples [start, start + frames) in place, smp[k] being
    //! block sample start + k. A block begins with start 0 and its ranges
    //! follow in order until start + frames reaches the block size; setters
    //! are called only between blocks. Real-time safe.
    virtual void filteroutrange(float* smp, int start, int frames) = 0;
    //! Frequency in Hz; any value is accepted.
    virtual void setfreq(float frequency) = 0;
    //! Frequency in Hz and Q together.
    virtual void setfreq_and_q(float frequency, float q_) = 0;
    virtual void setq(float q_) = 0;
    //! Gain in decibels.
    virtual void setgain(float dBgain) = 0;

    //! One whole block in place. Real-time safe.
    void filterout(float* smp) { filteroutrange(smp, 0, buffersize); }

    //! Builds in memory's pool the kind of filter the record selects: formant
    //! for category 1, state-variable for 2, analog for any other, with its
    //! gain; the caller releases it with memory.dealloc. Never null; raises
    //! std::bad_alloc. A sample rate or block size of 0 stops the process.
    //! Allocates from the pool.
    static Filter* generate(Allocator& memory, const FilterParams* pars, unsigned int srate,
                            int bufsize);

    //! The frequency in Hz of an offset in octaves from 1 kHz.
    static float getrealfreq(float freqpitch);
    //! The linear ratio of a gain in decibels.
    static float dBtoRatio(float dB) { return expf(dB * 0.115129255f); } // ln 10 / 20

    //! Linear factor on the finished output (the formant filter: on its input).
    float outgain;

protected:
    //! Frames of the fixed stack chunk through which a cross-fade runs:
    //! hosts announce blocks far larger than a stack should hold.
    static constexpr int crossfadeChunkFrames = 256;

    //! Half the sample rate less 500 Hz; requests strictly above it count as
    //! above the limit.
    float nyquistLimit() const { return halfsamplerate_f - 500.0f; }

    //! The first steps of a frequency change: clamps a request below 0.1 Hz
    //! (or NaN) to 0.1 Hz, moves the limit flags on, and tells whether the
    //! move from the stored frequency is fast (a ratio above 3 or a crossing
    //! of the limit in either direction).
    bool fastmove(float stored, float& frequency, bool& above, bool& prevAbove) const;

    //! Blends block samples [start, start + frames), already filtered with
    //! the new settings, with the same samples run through oldPass(chunk, n)
    //! (the old settings): weight j/N on the new output at block sample j.
    template <typename OldPass>
    void crossfaderange(float* smp, int start, int frames, OldPass&& oldPass) const
    {
        float old[crossfadeChunkFrames];
        for (int done = 0; done < frames;)
        {
            const int n = std::min(crossfadeChunkFrames, frames - done);
            float* const chunk = smp + done;
            std::copy(chunk, chunk + n, old);
            oldPass(old, n);
            for (int k = 0; k < n; ++k)
            {
                const float x = static_cast<float>(start + done + k) / buffersize_f;
                chunk[k] = x * chunk[k] + (1.0f - x) * old[k];
            }
            done += n;
        }
    }

    void applyoutgain(float* smp, int frames) const
    {
        scaleSignal(smp, static_cast<size_t>(frames), outgain);
    }

    const unsigned int samplerate;
    const int buffersize;
    const float samplerate_f;
    const float halfsamplerate_f;
    const float buffersize_f;
    const int bufferbytes;
};
