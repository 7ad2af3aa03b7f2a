#pragma once

#include <cstdint>
#include <memory>

//! Keeps infinities and NaN from the host's input out of the effect.
//!
//! One bad sample from a broken upstream plug-in would otherwise stay in the
//! effect's lines and filters for good. A range that holds one is copied
//! into a scratch channel with 0 in place of every bad sample; a clean range
//! (the usual case) is handed on as it is, after one pass that only adds its
//! samples up: an infinity or NaN always makes the sum non-finite (so do
//! finite samples near the largest float, which then only cost a copy that
//! keeps them as they are). Owns one scratch block per channel.
class FiniteInput
{
public:
    //! Allocates (general heap, without throwing): never call from the audio
    //! thread. False, and no scratch, when the heap refuses.
    bool resize(uint32_t blockFrames);

    //! Real-time safe: samples, or channel's scratch holding samples with
    //! every non-finite one set to 0. frames is at most the block size.
    const float* clean(int channel, const float* samples, uint32_t frames);

private:
    //! False whenever a sample is an infinity or NaN.
    static bool sumIsFinite(const float* samples, uint32_t frames);

    uint32_t capacity = 0;
    std::unique_ptr<float[]> scratch[2];
};
