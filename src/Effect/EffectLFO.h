#pragma once

//! Stereo low-frequency oscillator driven once per audio block.
//!
//! Embedded by value in the effects that sweep; the owner writes one of the
//! four public bytes, then calls updateparams(). Its draws advance the
//! library-wide generator (Misc/Util.h).
class EffectLFO
{
public:
    //! Takes four draws of the library-wide generator.
    EffectLFO(float srate, float bufsize);
    ~EffectLFO() = default;

    //! This block's control values, each in [0, 1]; advances both cycles.
    void effectlfoout(float* outl, float* outr);
    //! Re-derives the working values from the four bytes.
    void updateparams();
    //! Shape value at cycle position x, in [-1, 1].
    float getlfoshape(float x);

    //! The four bytes as the owner's effect parameters see them: 0 frequency,
    //! 1 randomness, 2 type, 3 stereo. A write re-derives the working values;
    //! other indices are ignored and read as 0.
    void setpar(int n, unsigned char value);
    unsigned char getpar(int n) const;

    unsigned char Pfreq;
    unsigned char Prandomness;
    unsigned char PLFOtype;
    unsigned char Pstereo;

private:
    float xl, xr;
    float incx;
    float ampl1, ampl2, ampr1, ampr2;
    float lfornd;
    unsigned char lfotype;
    const float samplerate_f;
    const float buffersize_f;
};
