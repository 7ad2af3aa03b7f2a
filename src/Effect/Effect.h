#pragma once

#include "Misc/Allocator.h"

class FilterParams;

//! A plain left/right pair.
template <class T>
struct Stereo
{
    Stereo(const T& left, const T& right) : l(left), r(right) {}
    explicit Stereo(const T& value) : l(value), r(value) {}

    T l, r;
};

//! What every effect constructor is given.
struct EffectParams
{
    EffectParams(Allocator& alloc_, bool insertion_, float* efxoutl_, float* efxoutr_,
                 unsigned char Ppreset_, unsigned int srate_, int bufsize_,
                 FilterParams* filterpars_ = nullptr)
        : alloc(alloc_), insertion(insertion_), efxoutl(efxoutl_), efxoutr(efxoutr_),
          Ppreset(Ppreset_), srate(srate_), bufsize(bufsize_), filterpars(filterpars_)
    {
    }

    Allocator& alloc;
    bool insertion;
    float* efxoutl;
    float* efxoutr;
    unsigned char Ppreset;
    unsigned int srate;
    int bufsize;
    FilterParams* filterpars;
};

//! Abstract base of every effect algorithm.
//!
//! Parameters are bytes 0..127 set by index; the effect writes one whole block
//! of its block size into each output buffer per block. Output buffers belong
//! to the caller; everything else the effect needs comes from alloc.
//!
//! A block may arrive in several consecutive ranges of frames (hosts cut
//! their blocks anywhere). Its once-per-block steps (oscillator, glides,
//! coefficient changes) happen at its first range, so the output does not
//! depend on how a block is cut. Parameter changes arrive only between blocks.
class Effect
{
public:
    explicit Effect(EffectParams pars);
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    virtual ~Effect() = default;

    //! Applies built-in program n (clamped to the last one). May allocate from the pool.
    virtual void setpreset(unsigned char npreset) = 0;
    //! Sets one parameter; unknown indices are ignored. May allocate from the pool.
    virtual void changepar(int npar, unsigned char value) = 0;
    //! Reads one parameter; unknown indices read as 0.
    virtual unsigned char getpar(int npar) const = 0;
    //! Processes one whole block; real-time safe. The same as
    //! outrange(smp, 0, buffersize).
    virtual void out(const Stereo<float*>& smp);
    //! Clears signal state (lines, histories) without touching parameters.
    virtual void cleanup() {}
    virtual float getfreqresponse(float freq) { return freq; }
    //! Processes frames [start, start + frames) of the current block; real-time
    //! safe. smp.l[k] and smp.r[k] are block frame start + k, and the effect
    //! writes efxoutl[start + k] and efxoutr[start + k]; it reads each input
    //! frame before writing anything a caller could alias with it. A block
    //! begins with start == 0; its ranges follow in order and cover it exactly,
    //! the last one ending at buffersize.
    virtual void outrange(const Stereo<float*>& smp, int start, int frames) = 0;

    void out(float* const smpsl, float* const smpsr);

    //! Equal-power pan: 64 gives both gains 0.70710677.
    void setpanning(char Ppanning_);
    void setlrcross(char Plrcross_);

    //! Mixes the pair by c, both results from the old values.
    static void crossover(float& a, float& b, float crossover);

    unsigned char Ppreset;
    float* const efxoutl;
    float* const efxoutr;
    float outvolume;
    float volume;
    FilterParams* filterpars;

protected:
    //! True when a range ends the current block.
    bool endsblock(int start, int frames) const { return start + frames == buffersize; }

    //! Clamps n to the table's last row, applies that row through changepar
    //! in index order and returns the row applied. May allocate from the pool.
    template <size_t Rows, size_t Columns>
    unsigned char applypresetrow(const unsigned char (&table)[Rows][Columns], unsigned char n)
    {
        const unsigned char row = n < Rows ? n : static_cast<unsigned char>(Rows - 1);
        for (size_t i = 0; i < Columns; ++i)
            changepar(static_cast<int>(i), table[row][i]);
        return row;
    }

    bool insertion;
    char Ppanning;
    float pangainL;
    float pangainR;
    char Plrcross;
    float lrcross;

    Allocator& memory;

    const unsigned int samplerate;
    const int buffersize;
    const float samplerate_f;
    const float halfsamplerate_f;
    const float buffersize_f;
    const int bufferbytes;
};
