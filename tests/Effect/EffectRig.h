#pragma once

// An effect class driven without the framework, block by block, as the
// plug-in shell drives it, and the seeded signals the effect tests feed it.

#include "Effect/Effect.h"
#include "Misc/Allocator.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

class AbsTime;

namespace effectrig {

constexpr float centreGain = 0.70710677f; // both pan gains at panning 64

//! A stereo signal.
struct Signal
{
    explicit Signal(size_t frames = 0) : l(frames, 0.0f), r(frames, 0.0f) {}
    size_t frames() const { return l.size(); }
    void append(const Signal& more)
    {
        l.insert(l.end(), more.l.begin(), more.l.end());
        r.insert(r.end(), more.r.begin(), more.r.end());
    }
    std::vector<float> l, r;
};

//! Uniform noise in [-amplitude, amplitude) from a fixed seed, different on each side.
inline Signal noise(size_t frames, uint32_t seed = 1, float amplitude = 0.5f)
{
    Signal s(frames);
    for (size_t i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        s.l[i] = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * amplitude;
        seed = seed * 1664525u + 1013904223u;
        s.r[i] = (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) * amplitude;
    }
    return s;
}

//! Parameter index and byte pairs, written in order.
using Settings = std::vector<std::pair<int, int>>;

//! Writes a byte to each of the unknown indices and expects it to read 0,
//! with every defined parameter keeping its byte.
inline void expectUnknownIndicesIgnored(Effect& fx, int parameterCount,
                                        std::initializer_list<int> unknown)
{
    std::vector<int> before;
    for (int i = 0; i < parameterCount; ++i)
        before.push_back(fx.getpar(i));
    for (int index : unknown)
    {
        SCOPED_TRACE(index);
        fx.changepar(index, 99);
        EXPECT_EQ(fx.getpar(index), 0);
    }
    for (int i = 0; i < parameterCount; ++i)
        EXPECT_EQ(fx.getpar(i), before[i]) << "parameter " << i;
}

//! An effect as the shell leaves it (its program, volume 127, panning 64)
//! with its own wet buffers, and its own pool unless it is given one.
template <class Fx>
class EffectRig
{
public:
    EffectRig(unsigned rateHz, int blockFrames, bool insertion = false)
        : ownPool(std::make_unique<AllocatorClass>()),
          pool(*ownPool),
          block(blockFrames),
          outL(blockFrames),
          outR(blockFrames),
          fx(build(EffectParams(pool, insertion, outL.data(), outR.data(), 0, rateHz, blockFrames)))
    {
        set({{0, 127}, {1, 64}});
    }

    //! Builds the effect in a pool the caller keeps alive longer than the rig.
    EffectRig(Allocator& sharedPool, unsigned rateHz, int blockFrames, bool insertion = false,
              unsigned char program = 0)
        : pool(sharedPool),
          block(blockFrames),
          outL(blockFrames),
          outR(blockFrames),
          fx(build(EffectParams(pool, insertion, outL.data(), outR.data(), program, rateHz,
                                blockFrames)))
    {
        set({{0, 127}, {1, 64}});
    }

    EffectRig(const EffectRig&) = delete;
    EffectRig& operator=(const EffectRig&) = delete;

    void set(const Settings& settings)
    {
        for (const auto& [index, value] : settings)
            fx.changepar(index, static_cast<unsigned char>(value));
    }

    //! Runs whole blocks over the input (zero-padded) and returns the wet output.
    Signal run(const std::vector<float>& inL, const std::vector<float>& inR, size_t frames)
    {
        Signal wet;
        std::vector<float> l(block), r(block);
        for (size_t start = 0; start < frames; start += block)
        {
            for (int i = 0; i < block; ++i)
            {
                l[i] = start + i < inL.size() ? inL[start + i] : 0.0f;
                r[i] = start + i < inR.size() ? inR[start + i] : 0.0f;
            }
            fx.out(Stereo<float*>(l.data(), r.data()));
            wet.l.insert(wet.l.end(), outL.begin(), outL.end());
            wet.r.insert(wet.r.end(), outR.begin(), outR.end());
        }
        return wet;
    }

    Signal run(const Signal& in) { return run(in.l, in.r, in.frames()); }

    //! Runs whole blocks over the input (zero-padded), each cut into
    //! consecutive ranges of random lengths (often one frame, sometimes the
    //! whole rest), and returns the wet output.
    Signal runSplit(const Signal& in, std::mt19937& rng)
    {
        Signal wet;
        std::vector<float> l(block), r(block);
        for (size_t start = 0; start < in.frames(); start += block)
        {
            for (int i = 0; i < block; ++i)
            {
                l[i] = start + i < in.frames() ? in.l[start + i] : 0.0f;
                r[i] = start + i < in.frames() ? in.r[start + i] : 0.0f;
            }
            for (int at = 0; at < block;)
            {
                const int left = block - at;
                int n;
                switch (rng() % 4)
                {
                case 0: n = 1; break;
                case 1: n = left; break;
                default: n = 1 + static_cast<int>(rng() % static_cast<unsigned>(left)); break;
                }
                fx.outrange(Stereo<float*>(l.data() + at, r.data() + at), at, n);
                at += n;
            }
            wet.l.insert(wet.l.end(), outL.begin(), outL.end());
            wet.r.insert(wet.r.end(), outR.begin(), outR.end());
        }
        return wet;
    }

    //! One block of silence: whatever glides across a block (delays,
    //! coefficients) reaches this block's target and stays there.
    void settle() { run({}, {}, 1); }

private:
    //! As the shell builds it: an effect that stamps changes from a time
    //! source gets none.
    static Fx build(EffectParams pars)
    {
        if constexpr (std::is_constructible_v<Fx, EffectParams, const AbsTime*>)
            return Fx(pars, nullptr);
        else
            return Fx(pars);
    }

    std::unique_ptr<AllocatorClass> ownPool; // before pool, which may refer to it

public:
    Allocator& pool;
    const int block;
    std::vector<float> outL, outR;
    Fx fx;
};

} // namespace effectrig
