#pragma once

#include "Misc/Allocator.h"

//! Multi-voice modulated delay: the input goes into one circular line, and
//! each voice reads it at a delay that wanders smoothly between about one
//! sample and its own maximum, so every voice is a slightly detuned copy.
//! The voices are summed with alternating signs and scaled by 1/sqrt(n).
//!
//! Each voice's delay moves once per update period and glides linearly in
//! between. The line and the voice array come from the allocator given to the
//! constructor and belong to the object, which its owner builds in that same
//! pool. Random values come from the library-wide generator.
class Unison
{
public:
    //! One voice; built in the pool, each taking one draw for its position.
    struct UnisonVoice
    {
        UnisonVoice();

        float step;              //!< position change per update; its sign is the direction
        float position;          //!< -1..1
        float previousDelay;     //!< samples, where the current glide starts
        float currentDelay;      //!< samples, where it ends
        float relativeAmplitude; //!< this voice's share of the swing, 0.5..2
    };

    //! Shortest line, in samples.
    static constexpr int minLineSamples = 10;
    static constexpr float maxBandwidthCents = 1200.0f;

    //! Takes a line of maxDelaySeconds (at least 10 samples) and one voice
    //! from alloc; raises std::bad_alloc, leaving nothing taken. An update
    //! period below 1 sample counts as 1.
    Unison(Allocator* alloc, int updatePeriodSamples, float maxDelaySeconds, float sampleRateHz);
    ~Unison();
    Unison(const Unison&) = delete;
    Unison& operator=(const Unison&) = delete;

    //! Rebuilds the voice array with n voices (at least 1), all from fresh
    //! random positions. Allocates from the pool; on std::bad_alloc the
    //! object is left without voices and processes nothing.
    void setSize(int newSize);
    //! Scales the voices' speed and swing; a value that is not finite and
    //! above 0 is refused and the old one stays.
    void setBaseFrequency(float freq);
    //! Cents, clamped to 0..1200; NaN counts as 0.
    void setBandwidth(float bandwidthCents);

    //! One call of count samples from input into output (null: in place).
    //! Real-time safe.
    void process(int count, float* input, float* output = nullptr)
    {
        processRange(0, count, input, output);
    }
    //! The samples [start, start + count) of a call that arrives in
    //! consecutive ranges: start 0 begins the call, and the ranges give the
    //! numbers of the whole call. input[k] is call sample start + k.
    //! Real-time safe.
    void processRange(int start, int count, float* input, float* output = nullptr);

    //! New speeds and relative amplitudes (two draws per voice), the swing
    //! from the bandwidth, and one voice update.
    void updateParameters();
    //! Moves every voice one step and sets the end points of its next glide.
    void updateUnisonData();

    int voiceCount() const { return unisonSize; }
    //! Null while there is no voice array.
    const UnisonVoice* voices() const { return voice; }
    int lineSamples() const { return maxDelay; }
    float amplitude() const { return unisonAmplitudeSamples; }
    float bandwidth() const { return unisonBandwidthCents; }
    float baseFrequency() const { return baseFreq; }

private:
    //! Index of the line sample at or below a read position, wrapped into
    //! the line from either side.
    int wrapped(int index) const
    {
        if (index >= maxDelay)
            index -= maxDelay;
        if (static_cast<unsigned>(index) < static_cast<unsigned>(maxDelay))
            return index;
        index %= maxDelay;
        return index < 0 ? index + maxDelay : index;
    }

    int unisonSize;
    float baseFreq;
    UnisonVoice* voice;
    int updatePeriodSamples;
    int updatePeriodSampleCounter;
    int maxDelay;
    int delayK; //!< write position
    bool firstTime;
    float* delayBuffer;
    float unisonAmplitudeSamples;
    float unisonBandwidthCents;
    float samplerate_f;
    Allocator* alloc;

    float glide;     //!< fraction of the current glide, carried across ranges
    float glideStep; //!< 1 / update period
};
