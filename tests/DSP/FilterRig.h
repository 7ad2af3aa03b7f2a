#pragma once

// What the filter tests share: seeded signals, random range splits of a
// block, and a probe of how much a pool still holds.

#include "Misc/Allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace filterrig {

constexpr unsigned rateHz = 44100;

//! Uniform noise in [-amplitude, amplitude) from a fixed seed.
inline std::vector<float> noise(size_t frames, uint32_t seed = 1, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> s(frames);
    for (float& v : s)
        v = dist(rng);
    return s;
}

//! A sine of a whole number of hertz, computed in double precision.
inline std::vector<float> sine(size_t frames, double hz, double rate = rateHz)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return s;
}

//! Amplitude of the hz component of x over whole seconds, by correlation.
inline double amplitude(const float* x, size_t frames, double hz, double rate = rateHz)
{
    double s = 0.0;
    double c = 0.0;
    for (size_t i = 0; i < frames; ++i)
    {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
        s += x[i] * std::sin(phase);
        c += x[i] * std::cos(phase);
    }
    return 2.0 * std::sqrt(s * s + c * c) / static_cast<double>(frames);
}

//! Runs one block of a filter in place as consecutive ranges of random
//! lengths (often one sample, sometimes the whole rest). True when the first
//! range happened to be the whole block.
template <class F>
bool filterSplit(F& filter, float* block, int frames, std::mt19937& rng)
{
    bool whole = false;
    int start = 0;
    while (start < frames)
    {
        const int left = frames - start;
        int n;
        switch (rng() % 4)
        {
        case 0: n = 1; break;
        case 1: n = left; break;
        default: n = 1 + static_cast<int>(rng() % static_cast<unsigned>(left)); break;
        }
        whole = whole || (start == 0 && n == frames);
        filter.filteroutrange(block + start, start, n);
        start += n;
    }
    return whole;
}

//! Drives a filter and its per-sample model through the same random setter
//! calls between blocks (fast moves, limit crossings, Q from qFloor up, gain,
//! stage counts from -2 to 6, types below typeLimit, cleanup, output gain) and
//! expects the same samples; the filter's blocks are cut into random ranges
//! unless whole. The model learns each block's input and whether the filter
//! got it in one piece.
template <class F, class M>
void expectModelOutput(F& f, M& m, int frames, int typeLimit, float qFloor, uint32_t seed,
                       bool whole)
{
    const float freqs[] = {20.0f, 150.0f, 1000.0f, 3100.0f, 9000.0f, 21000.0f, 21600.0f, 0.01f};
    std::mt19937 rng(seed);
    const int blocks = std::max(12, 6000 / frames);
    const std::vector<float> input = noise(static_cast<size_t>(blocks) * frames, seed);
    std::vector<float> block(frames);
    for (int b = 0; b < blocks; ++b)
    {
        switch (rng() % 12)
        {
        case 0:
        case 1:
        case 2:
        {
            const float hz = freqs[rng() % 8];
            f.setfreq(hz);
            m.setfreq(hz);
            break;
        }
        case 3:
        {
            const float q = qFloor + static_cast<float>(rng() % 40) * 0.2f;
            f.setq(q);
            m.setq(q);
            break;
        }
        case 4:
        {
            const float dB = static_cast<float>(static_cast<int>(rng() % 25) - 12);
            f.setgain(dB);
            m.setgain(dB);
            break;
        }
        case 5:
        {
            const int s = static_cast<int>(rng() % 9) - 2;
            f.setstages(s);
            m.setstages(s);
            break;
        }
        case 6:
            if (rng() % 4 == 0)
            {
                f.cleanup();
                m.cleanup();
            }
            break;
        case 7:
            if (rng() % 4 == 0)
            {
                const int t = static_cast<int>(rng() % static_cast<unsigned>(typeLimit));
                f.settype(t);
                m.settype(t);
            }
            break;
        case 8:
        {
            const float hz = freqs[rng() % 8];
            f.setfreq_and_q(hz, 2.0f);
            m.setfreq_and_q(hz, 2.0f);
            break;
        }
        case 9:
            f.outgain = m.outgain = 0.25f + static_cast<float>(rng() % 8) * 0.25f;
            break;
        default:
            break;
        }
        const float* in = input.data() + static_cast<size_t>(b) * frames;
        std::copy(in, in + frames, block.begin());
        bool arrivedWhole = whole;
        if (whole)
            f.filterout(block.data());
        else
            arrivedWhole = filterSplit(f, block.data(), frames, rng);
        m.beginBlock(in, arrivedWhole);
        for (int j = 0; j < frames; ++j)
            ASSERT_EQ(block[j], m.step(in[j], j)) << "block " << b << " sample " << j;
        m.endBlock();
    }
}

//! How many blocks of chunk bytes the pool can hand out now: a count that
//! any block still taken, however small, lowers. The probe blocks are chained
//! through their first word and all returned.
inline size_t blocksThatFit(Allocator& pool, size_t chunk = 64)
{
    size_t count = 0;
    void* held = nullptr;
    while (void* block = pool.alloc_mem(chunk))
    {
        *static_cast<void**>(block) = held;
        held = block;
        ++count;
    }
    while (held != nullptr)
    {
        void* next = *static_cast<void**>(held);
        pool.dealloc_mem(held);
        held = next;
    }
    return count;
}

//! A pool that serves only the next `left` requests and refuses the rest, to
//! make a build fail at a chosen step.
class LimitedPool : public AllocatorClass
{
public:
    static constexpr long unlimited = 1L << 40;

    void* alloc_mem(size_t n) override
    {
        if (left <= 0)
            return nullptr;
        --left;
        return AllocatorClass::alloc_mem(n);
    }

    long left = unlimited;
};

//! blocksThatFit of a limited pool, free of its limit while it probes.
inline size_t blocksThatFit(LimitedPool& pool)
{
    const long left = pool.left;
    pool.left = LimitedPool::unlimited;
    const size_t count = blocksThatFit(static_cast<Allocator&>(pool));
    pool.left = left;
    return count;
}

//! The sample rates the stability tests cover: common ones, those at which
//! the float two-pole law first fails, and the highest the shell accepts.
constexpr unsigned stabilityRatesHz[] = {1001,   8000,    44100,    96000,     384000,     705600,
                                         768000, 1536000, 10000000, 100000000, 2147483647u};

//! The largest magnitude of the roots of z^2 - trace z + det, in long double:
//! the poles of a two-state recursion. For products and sums of floats the
//! discriminant is exact there, so a root on the unit circle shows as 1.
inline long double largestPole(long double trace, long double det)
{
    const long double disc = trace * trace - 4.0L * det;
    if (disc < 0.0L)
        return std::sqrt(det); // a complex pair: |z|^2 is their product
    const long double root = std::sqrt(disc);
    return std::max(std::fabs((trace + root) / 2.0L), std::fabs((trace - root) / 2.0L));
}

//! NaN matches NaN: a Q of 0 gives NaN weights on both paths.
inline bool sameValue(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace filterrig
