#pragma once

#include "DSP/Filter.h"

class Allocator;
class AnalogFilter;
class FilterParams;

//! Imitates a vowel: the sum of a bank of band-pass analog filters, one per
//! formant, each with its own frequency, amplitude and Q.
//!
//! The frequency the owner sets does not tune the bank: it moves a position
//! along a sequence of up to eight vowels, and the formants glide towards a
//! blend of the two neighbouring vowels there, with the slowness, the
//! clearness of the crossing and the stretch of the sequence taken from a
//! FilterParams record when the filter is built. A change of the record takes
//! effect only through a new filter.
//!
//! Built in an effect's pool (by Filter::generate); its band-passes come from
//! the same pool and are returned by its destructor.
class FormantFilter : public Filter
{
public:
    static constexpr int maxFormants = 12;
    static constexpr int maxSequence = 8;
    static constexpr int vowelCount = 6;

    //! Reads the record during construction only: the first 12 formants and
    //! the first 8 sequence positions of it. Takes the band-passes from the
    //! pool; raises std::bad_alloc, having returned those already taken.
    FormantFilter(const FilterParams* pars, Allocator* alloc, unsigned int srate, int bufsize);
    ~FormantFilter() override;

    //! Real-time safe.
    void filteroutrange(float* smp, int start, int frames) override;
    //! Moves the position (setpos).
    void setfreq(float frequency) override;
    //! The Q factor, then the position.
    void setfreq_and_q(float frequency, float q_) override;
    //! Re-tunes every formant's Q without moving the formants.
    void setq(float q_) override;
    //! Does nothing: the output gain is fixed at construction.
    void setgain(float dBgain) override;

    //! Takes the position of a frequency in Hz along the vowel sequence and
    //! moves the formants towards its blend. A frequency whose position is
    //! not finite (0, infinity, NaN) keeps the previous position.
    void setpos(float frequency);
    //! Silences every band-pass.
    void cleanup();

private:
    struct FormantPar
    {
        float freq; //!< Hz
        float amp;  //!< linear
        float q;
    };

    //! One chunk of a range: the sum of the formants of frames samples.
    void filterchunk(float* smp, int start, int frames);
    //! The whole range with the formants' band-passes in the lanes of
    //! vectors, four formants side by side, each section a frame behind the
    //! one before it; false, having done nothing, where a band-pass has a
    //! cross-fade pending or the target has no SSE2.
    bool filterlanes(float* smp, int start, int frames);

    AnalogFilter* formants[maxFormants]; //!< the first formantCount are built and owned
    FormantPar vowels[vowelCount][maxFormants];
    FormantPar current[maxFormants]; //!< moving towards the targets
    unsigned char sequence[maxSequence];
    float previousAmp[maxFormants]; //!< each formant's amplitude at the last block's end
    int sequenceSize;
    int formantCount;
    bool firstTime;       //!< no position taken yet
    float previousPos;    //!< octaves relative to 1 kHz
    float smoothedPos;    //!< the position followed with the slowness
    float qFactor;        //!< multiplies every formant's Q
    float slowness;       //!< share of the target taken per update, 0 < s <= 1
    float previousQFactor; //!< the Q factor at the last completed update
    float clearness;
    float stretch; //!< passes through the sequence per octave; negative when reversed
    Allocator* memory;

    //! This block's amplitude ramps, decided at its start.
    float rampFrom[maxFormants];
    bool ramping[maxFormants];

    //! Frames of the fixed stack chunks a range is summed in: hosts announce
    //! blocks far larger than a stack should hold.
    static constexpr int chunkFrames = 256;
};
