/*
 * Gives straightforward reference versions of seven effects, for comparing output sample by
 * sample. Each class takes a rate, a block length and a program. Its constructor feeds that
 * program's row of bytes through set() in index order, and process() then turns one whole block of
 * input into wet output. Delay lines, filter memories and glide start values carry over from block
 * to block, so the result depends on the full sequence of calls. Oscillators and random line
 * lengths draw from the library's shared generator, so the order in which objects are built
 * matters as well.
 */
#pragma once

// The echo, chorus, phaser, alien-wah, reverb, distortion and dynamic filter written plainly
// from their laws: one frame after the other, positions wrapped with %, the
// oscillator and the glides once per whole block, each comb and all-pass over
// the whole block in turn, each filter by itself. The production effects take
// shortcuts (groups of frames, channels or lines side by side, filters in a
// row in one pass, ranges of a block); these are what those shortcuts must
// give, bit for bit.

#include "DSP/PlainFilters.h"
#include "DSP/Unison.h"
#include "DSP/WaveShapeSmps.h"
#include "Effect/EffectLFO.h"
#include "Misc/Allocator.h"
#include "Misc/Util.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace plain {

// Turns a 0 to 127 byte into 0 to 1, so 64 gives about 0.504. It is a multiplication on
// purpose-sized floats: dividing by 127 instead could change the last bit of a result.
constexpr float byteScale = 0.007874016f; // 1/127

//! The effect base's panning and cross laws.
struct Base
{
    // Keeps float copies of rate and block length so that later arithmetic stays in single
    // precision. The gains start at 0, so a derived class is silent or unpanned until its row has
    // gone through setpanning().
    Base(unsigned rateHz, int blockFrames)
        : rate(rateHz), block(blockFrames), rateF(static_cast<float>(rateHz)),
          blockF(static_cast<float>(blockFrames))
    {
    }

    // Equal-power panning: the gains are the cosines of t and 1 - t quarter turns, so their
    // squares add up to 1. Byte 64 gives t = 63/126 = 0.5 and 0.7071 on both sides; 127 gives
    // about 0 left and 1 right.
    void setpanning(int v)
    {
        // The narrowing is part of the law. Where char is signed, a value such as 200 becomes -56
        // and lands on t = 0, fully left.
        const char p = static_cast<char>(v);
        // Bytes 0 and 1 both give t = 0. Starting the scale at 1 is what puts 64 exactly in the
        // middle.
        const float t = p > 0 ? static_cast<float>(p - 1) * 0.007936508f : 0.0f; // 1/126
        gainL = cosf(t * 1.5707964f);
        gainR = cosf((1.0f - t) * 1.5707964f);
    }
    // Uses the same narrowing to char as the panning. 0 keeps the channels apart, 127 swaps them
    // fully.
    void setlrcross(int v) { cross = static_cast<float>(static_cast<char>(v)) * byteScale; }

    unsigned rate;
    int block;
    float rateF, blockF;
    float gainL = 0.0f, gainR = 0.0f, cross = 0.0f;
};

//! Two-second lines, cross-mix, inverted feedback through the damping filter.
class Echo : public Base
{
public:
    // A row is a program, and a column is the index passed to set(). The same layout holds for the
    // tables of the other effects.
    static constexpr unsigned char rows[9][7] = {
        {67, 64, 35, 64, 30, 59, 0},   {67, 64, 21, 64, 30, 59, 0},    {67, 75, 60, 64, 30, 59, 10},
        {67, 60, 44, 64, 30, 0, 0},    {67, 60, 102, 50, 30, 82, 48},  {67, 64, 44, 17, 0, 82, 24},
        {81, 60, 46, 118, 100, 68, 18}, {81, 60, 26, 100, 127, 67, 36}, {62, 64, 28, 64, 100, 90, 55},
    };

    // The lines hold two seconds, 88200 samples at 44100 Hz. Program numbers past the end of the
    // table use the last row.
    Echo(unsigned rateHz, int blockFrames, int program)
        : Base(rateHz, blockFrames), length(2 * rateHz), lineL(length, 0.0f), lineR(length, 0.0f)
    {
        // Index order matters for the delays: index 2 sets the average and index 3 then recomputes
        // both sides with the offset included.
        for (int i = 0; i < 7; ++i)
            set(i, rows[std::min(program, 8)][i]);
    }

    void set(int index, int v)
    {
        switch (index)
        {
            case 0:
                // The byte itself is not stored here. Zero wipes the echoes still in the lines,
                // and other values change nothing.
                if (v == 0)
                    cleanup();
                break;
            case 1: setpanning(v); break;
            case 2:
                // 127 gives 1.5 s and 64 about 0.756 s. Both channel delays derive from this, so
                // they are recomputed at once.
                average = v * 0.011811024f; // 1.5/127 s
                delays();
                break;
            case 3:
            {
                // The offset grows exponentially with the distance from 64: 72 gives t = 1.125 and
                // 2^1.125 - 1 = 1.18 ms, while 127 gives about 464 ms. At 64 it is exactly 0.
                const float t = std::abs(v - 64) * 0.140625f; // 9/64
                offset = (exp2f(t) - 1.0f) * 0.001f;
                // The exponential sees the distance alone, so the side is restored here. A
                // negative offset lengthens the left delay and shortens the right one.
                if (v < 64)
                    offset = -offset;
                delays();
                break;
            }
            case 4: setlrcross(v); break;
            // Dividing by 128 keeps the feedback below 1 for bytes up to 127 (127 gives 0.992), so
            // the echoes die away.
            case 5: fb = v * 0.0078125f; break;              // 1/128
            // This is the share of new signal in the damping filter: byte 0 gives 1, which passes
            // everything through, and 127 comes down to about 0, which lets almost nothing in.
            case 6: damp = v * -0.007874016f + 1.0f; break; // 1 - v/127
            default: break;
        }
    }

    //! The delays in samples, left and right.
    std::pair<unsigned, unsigned> targets() const { return {targetL, targetR}; }

    // The read positions and delays stay as they are. With the lines empty, where reading resumes
    // makes no difference.
    void cleanup()
    {
        std::fill(lineL.begin(), lineL.end(), 0.0f);
        std::fill(lineR.begin(), lineR.end(), 0.0f);
        filterL = filterR = 0.0f;
    }

    // Each line is read at its position and written ahead of it by the current delay, so a value
    // comes out again after that many frames.
    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        for (int i = 0; i < block; ++i)
        {
            const float dl = lineL[posL];
            const float dr = lineR[posR];
            const float l = dl * (1.0f - cross) + dr * cross;
            const float r = dr * (1.0f - cross) + l * cross;
            // The output is doubled here, but the feedback below uses the undoubled l and r.
            outL[i] = l * 2.0f;
            outR[i] = r * 2.0f;
            // A one-pole low-pass takes the panned input minus the echo, so successive repeats
            // alternate in sign. With damp = 1 the old filter value drops out.
            filterL = (1.0f - damp) * filterL + damp * (gainL * inL[i] - l * fb);
            filterR = (1.0f - damp) * filterR + damp * (gainR * inR[i] - r * fb);
            // Writing comes after reading. With a delay of 1 the new value is the one read in the
            // next frame.
            lineL[(posL + currentL) % length] = filterL;
            lineR[(posR + currentR) % length] = filterR;
            posL = (posL + 1) % length;
            posR = (posR + 1) % length;
            // An integer glide, one sixteenth of the way per frame. When current equals target,
            // (15n + n) / 16 is n again, so a settled delay stays put.
            currentL = (15 * currentL + targetL) / 16;
            currentR = (15 * currentR + targetR) / 16;
        }
    }

private:
    // Sets current and target alike, so a new delay applies at once, and clears the lines because
    // their contents were placed for the old distance.
    void delays()
    {
        cleanup();
        // The floor of 1 covers an offset larger than the average: 0 s average with 0.01 s offset
        // would give -441 at 44100 Hz. A delay of 0 would write to the slot just read, which comes
        // round again after the whole line.
        targetL = currentL = std::max(1, static_cast<int>((average - offset) * rateF));
        targetR = currentR = std::max(1, static_cast<int>((offset + average) * rateF));
    }

    // Must stay declared before the lines, whose sizes are initialised from it.
    unsigned length;
    std::vector<float> lineL, lineR;
    float average = 0.0f, offset = 0.0f, fb = 0.0f, damp = 0.0f;
    float filterL = 0.0f, filterR = 0.0f;
    unsigned posL = 0, posR = 0;
    unsigned currentL = 1, currentR = 1, targetL = 1, targetR = 1;
};

//! Quarter-second lines read at a delay that glides across each block.
class Chorus : public Base
{
public:
    static constexpr unsigned char rows[10][12] = {
        {64, 64, 50, 0, 0, 90, 40, 85, 64, 119, 0, 0},  {64, 64, 45, 0, 0, 98, 56, 90, 64, 19, 0, 0},
        {64, 64, 29, 0, 1, 42, 97, 95, 90, 127, 0, 0},  {64, 64, 26, 0, 0, 42, 115, 18, 90, 127, 0, 0},
        {64, 64, 29, 117, 0, 50, 115, 9, 31, 127, 0, 1}, {64, 64, 57, 0, 0, 60, 23, 3, 62, 0, 0, 0},
        {64, 64, 33, 34, 1, 40, 35, 3, 109, 0, 0, 0},   {64, 64, 53, 34, 1, 94, 35, 3, 54, 0, 0, 1},
        {64, 64, 40, 0, 1, 62, 12, 19, 97, 0, 0, 0},    {64, 64, 55, 105, 0, 24, 39, 19, 17, 0, 0, 1},
    };

    // The lines hold a quarter of a second, 11025 samples at 44100 Hz.
    Chorus(unsigned rateHz, int blockFrames, int program)
        : Base(rateHz, blockFrames), lfo(rateF, blockF), length(static_cast<int>(rateF * 0.25f)),
          lineL(length, 0.0f), lineR(length, 0.0f)
    {
        for (int i = 0; i < 12; ++i)
            set(i, rows[std::min(program, 9)][i]);
        set(1, 64);
        // One oscillator step is spent here to give the first block a delay to glide from. Leaving
        // it out would shift the sweep by a block against an effect that takes it.
        lfo.effectlfoout(&lfoL, &lfoR);
        endL = delayFor(lfoL);
        endR = delayFor(lfoR);
    }

    void set(int index, int v)
    {
        switch (index)
        {
            case 1: setpanning(v); break;
            case 2:
            case 3:
            case 4:
            // Indices 2 to 5 go to the oscillator as its parameters 0 to 3.
            case 5: lfo.setpar(index - 2, static_cast<unsigned char>(v)); break;
            // The depth is 8^(2v/127) - 1 milliseconds: 0 gives none, 64 about 7.1 ms and 127
            // gives 63 ms.
            case 6: depth = (powf(8.0f, v * 0.015748031f) - 1.0f) * 0.001f; break; // 2/127
            // The delay is 10^(2v/127) - 1 milliseconds: 64 gives about 9.2 ms and 127 gives 99
            // ms.
            case 7: delay = (exp10f(v * 0.015748031f) - 1.0f) * 0.001f; break;
            case 8: fb = static_cast<float>(v - 64) * 0.0156006245f; break; // 1/64.1
            // Signed feedback around 64: 0 gives -0.998 and 127 gives 0.983, so bytes up to 127
            // keep the loop gain below 1 in size.
            case 9: setlrcross(v); break;
            case 10: flange = std::min(v, 1); break;
            case 11: subtract = std::min(v, 1); break;
            default: break;
        }
    }

    // Steps the oscillator once, then moves each delay in a straight line from the last block's
    // end value to the new one.
    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        // Must come before the new end values are computed, or the glide would lose its starting
        // point and the delay would jump.
        startL = endL;
        startR = endR;
        lfo.effectlfoout(&lfoL, &lfoR);
        endL = delayFor(lfoL);
        endR = delayFor(lfoR);
        for (int i = 0; i < block; ++i)
        {
            // The channels are crossed at the input, before the lines, so the feedback of each
            // side already contains the mixture.
            const float tl = (1.0f - cross) * inL[i] + cross * inR[i];
            const float tr = (1.0f - cross) * inR[i] + cross * inL[i];
            outL[i] = tap(lineL, writeL, startL, endL, i, tl);
            outR[i] = tap(lineR, writeR, startR, endR, i, tr);
        }
        // Sign and panning are applied after the taps have written their feedback, so neither of
        // them alters what circulates in the lines.
        for (int i = 0; i < block; ++i)
        {
            if (subtract)
            {
                outL[i] = -outL[i];
                outR[i] = -outR[i];
            }
            outL[i] *= gainL;
            outR[i] *= gainR;
        }
    }

private:
    // Turns an oscillator value into a delay in samples. With flange set the delay is 0 and the
    // oscillator no longer matters, though it is still stepped.
    float delayFor(float x) const
    {
        const float r = flange ? 0.0f : (x * depth + delay) * rateF;
        // Keeps the delay inside the line: with 11025 samples, anything from 11024.5 up becomes
        // 11024.
        return 0.5f + r >= static_cast<float>(length) ? static_cast<float>(length - 1) : r;
    }

    // Reads one line at a fractional delay, then stores input plus feedback at the write position
    // k, which it advances by reference for the next frame.
    float tap(std::vector<float>& line, int& k, float from, float to, int i, float in)
    {
        // Frame 0 uses the start value, and the end value would fall on frame `block`, which is
        // frame 0 of the next block. The glide therefore joins without a repeated step.
        const float m = (to * static_cast<float>(i) + from * static_cast<float>(block - i)) / blockF;
        k = k + 1 == length ? 0 : k + 1;
        const float M = static_cast<float>(length);
        // Adding two line lengths keeps t positive, as the delay is shorter than the line. With
        // length 100, k = 10 and m = 2.25, t is 207.75, so j = 7, jp = 6 and w = 0.25.
        const float t = (M + M) + (static_cast<float>(k) - m);
        const int j = static_cast<int>(t) % length;
        const int jp = (j + length - 1) % length;
        // This is 1 minus the fraction of t. At delay 0 it is 1, so the weight rests on jp, the
        // slot written one frame earlier, and slot k, still holding old data, drops out.
        const float w = (1.0f - t) + floorf(t);
        const float A = cinterpolate(line.data(), length, static_cast<float>(jp));
        const float B = cinterpolate(line.data(), length, static_cast<float>(j));
        const float y = (1.0f - w) * B + A * w;
        // Must follow both reads, since slot k may be one of the positions they used.
        line[k] = y * fb + in;
        return y;
    }

    EffectLFO lfo;
    int length;
    std::vector<float> lineL, lineR;
    float depth = 0.0f, delay = 0.0f, fb = 0.0f;
    int flange = 0, subtract = 0;
    float lfoL = 0.0f, lfoR = 0.0f;
    // The end values outlive a block because the next process() starts its glide from them.
    float startL = 0.0f, endL = 0.0f, startR = 0.0f, endR = 0.0f;
    int writeL = 0, writeR = 0;
};

//! All-pass chains swept by the oscillator: digital or modelled analog.
class Phaser : public Base
{
public:
    static constexpr unsigned char rows[12][15] = {
        {64, 64, 36, 0, 0, 64, 110, 64, 1, 0, 0, 20, 0, 0, 0},
        {64, 64, 35, 0, 0, 88, 40, 64, 3, 0, 0, 20, 0, 0, 0},
        {64, 64, 31, 0, 0, 66, 68, 107, 2, 0, 0, 20, 0, 0, 0},
        {39, 64, 22, 0, 0, 66, 67, 10, 5, 0, 1, 20, 0, 0, 0},
        {64, 64, 20, 0, 1, 110, 67, 78, 10, 0, 0, 20, 0, 0, 0},
        {64, 64, 53, 100, 0, 58, 37, 78, 3, 0, 0, 20, 0, 0, 0},
        {64, 64, 14, 0, 1, 64, 64, 40, 4, 10, 0, 110, 1, 20, 1},
        {64, 64, 14, 5, 1, 64, 70, 40, 6, 10, 0, 110, 1, 20, 1},
        {64, 64, 9, 0, 0, 64, 60, 40, 8, 10, 0, 40, 0, 20, 1},
        {64, 64, 14, 10, 0, 64, 45, 80, 7, 10, 1, 110, 1, 20, 1},
        {25, 64, 127, 10, 0, 64, 25, 16, 8, 100, 0, 25, 0, 20, 1},
        {64, 64, 1, 10, 1, 64, 70, 40, 12, 10, 0, 110, 1, 20, 1},
    };

    // The rate factor is twice 50 nF times the sample rate, 0.00441 at 44100 Hz. It stands for the
    // capacitor in the analog coefficient.
    Phaser(unsigned rateHz, int blockFrames, int program)
        : Base(rateHz, blockFrames), lfo(rateF, blockF), capacitanceRate(rateF * 1e-7f)
    {
        for (int i = 0; i < 15; ++i)
            set(i, rows[std::min(program, 11)][i]);
    }

    void set(int index, int v)
    {
        switch (index)
        {
            case 1: setpanning(v); break;
            case 2:
            case 3:
            case 5: lfo.setpar(index - 2, static_cast<unsigned char>(v)); break;
            case 4:
                // The oscillator gets the byte unchanged, while wrap follows the last byte
                // written, so a later 0 or 1 clears it.
                lfo.setpar(2, static_cast<unsigned char>(v));
                wrap = v == 2;
                break;
            case 6: depth = v * byteScale; break;
            // 64 gives exactly 0, 0 gives -0.997 and 127 gives 0.981.
            case 7: fb = (v - 64) * 0.015576324f; break; // 1/64.2
            case 8:
                // The limit is the reach of stageOffset(), six entries and their negatives.
                // Digital mode runs two all-pass sections per stage and analog mode one, hence the
                // different array sizes.
                stages = std::min(v, 12);
                allpass[0].assign(2 * stages, 0.0f);
                allpass[1].assign(2 * stages, 0.0f);
                for (int c = 0; c < 2; ++c)
                {
                    inputs[c].assign(stages, 0.0f);
                    outputs[c].assign(stages, 0.0f);
                }
                // A stage change restarts the effect: feedback is dropped, and the next block
                // glides its coefficients from 0 again.
                carry[0] = carry[1] = previous[0] = previous[1] = 0.0f;
                break;
            case 9:
                // One byte serves both modes: digital mode reads it as channel cross, analog mode
                // as the amount of mismatch between stages.
                setlrcross(v);
                offsetAmount = v * byteScale;
                break;
            case 10: subtract = std::min(v, 1); break;
            // Digital mode reads this value as phase, analog mode as the width of the sweep.
            case 11: phase = width = v * byteScale; break;
            case 12: hyper = std::min(v, 1); break;
            case 13: distortion = v * byteScale; break;
            case 14: analog = v; break;
            default: break;
        }
    }

    // Steps the oscillator once, then runs one of two chains. Both glide from previous[] to a new
    // coefficient and leave that as the next block's start.
    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        float lfoValue[2];
        lfo.effectlfoout(&lfoValue[0], &lfoValue[1]);
        const float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        const float pan[2] = {gainL, gainR};
        if (analog)
        {
            // The carried distortion starts at 0 in each block. Within a block it passes from
            // stage to stage and from the last stage to the first stage of the next frame.
            float slope[2], g[2], cd[2] = {0.0f, 0.0f};
            for (int c = 0; c < 2; ++c)
            {
                // For program 6 with oscillator 0.5: 0.5 x 0.866 + 0.504 - 0.5 = 0.437, squared by
                // hyper to 0.191, and sqrt(1 - 0.191) = 0.8995. Limiting m below 1 first keeps the
                // root's argument positive.
                float m = limited(lfoValue[c] * width + (depth - 0.5f));
                if (hyper)
                    m = m * m;
                m = sqrtf(1.0f - m);
                slope[c] = (m - previous[c]) * (1.0f / blockF);
                g[c] = previous[c];
                previous[c] = m;
            }
            for (int i = 0; i < block; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    // The step is added before use, so the first frame is already one step along
                    // and, without wrap, the last one arrives at the target.
                    g[c] += slope[c];
                    float s = in[c][i] * pan[c];
                    // Runs in each frame on the value it left behind, so the coefficient climbs by
                    // a quarter per frame and folds back: 0.9 becomes 0.15, then 0.4. previous[]
                    // keeps the unwrapped target, from which the next block starts.
                    if (wrap)
                        g[c] = (g[c] + 0.25f) - floorf(g[c] + 0.25f);
                    for (int j = 0; j < stages; ++j)
                    {
                        // Stage 8 with full offset gives 1 - 0.998 = 0.002, the smallest factor
                        // for bytes up to 127. It stays above 0, which the division for b needs.
                        const float mismatch = 1.0f + offsetAmount * stageOffset(j);
                        const float d = 1.0f + cd[c] * cd[c] * 2.0f * (g[c] + 0.25f) * distortion;
                        // The constant is 625/22000, the ratio of the two resistances in the
                        // model.
                        const float constant = 1.0f + mismatch * 0.0284090899f;
                        // b is the inverse of the stage's resistance, so a equals (2RCfs - 1) /
                        // (2RCfs + 1) without dividing by b alone.
                        const float b = (constant - g[c]) / (mismatch * 625.0f * d);
                        const float a = (capacitanceRate - b) / (b + capacitanceRate);
                        // A first-order all-pass: for a steady a, a unit impulse gives a, then a x
                        // a - 1.
                        const float y = a * (outputs[c][j] + s) - inputs[c][j];
                        outputs[c][j] = y;
                        // Needs the stage's previous input, so it must come before that input is
                        // overwritten below.
                        cd[c] = y + (1.0f - a) * inputs[c][j];
                        inputs[c][j] = s;
                        s = y;
                        // Feedback enters after the second stage. A single stage therefore ignores
                        // it, and with two stages it is added straight to the output.
                        if (j == 1)
                            s += carry[c];
                    }
                    carry[c] = fb * s;
                    out[c][i] = s;
                }
        }
        else
        {
            float gain[2];
            for (int c = 0; c < 2; ++c)
            {
                // Bends the oscillator value exponentially while keeping 0 and 1 in place: 0.5
                // becomes 1.71828 / 6.389 = 0.269.
                const float shaped = (expf(2.0f * lfoValue[c]) - 1.0f) / 6.389056f; // e^2 - 1
                // For program 0 (depth 0.866, phase 0.157) the oscillator value 0 gives 0.9789,
                // and 0.5 gives 0.9789 - 0.269 x 0.8425 x 0.866 = 0.7827.
                gain[c] = limited((1.0f + (depth - 1.0f) * phase) - shaped * (1.0f - phase) * depth);
            }
            for (int i = 0; i < block; ++i)
            {
                // Runs from 0 to just below 1: frame 0 uses the old coefficient, and the new one
                // is reached at frame 0 of the next block.
                const float x = static_cast<float>(i) / blockF;
                float s[2];
                for (int c = 0; c < 2; ++c)
                {
                    s[c] = in[c][i] * pan[c] + carry[c];
                    const float g = previous[c] * (1.0f - x) + gain[c] * x;
                    for (int j = 0; j < 2 * stages; ++j)
                    {
                        // One stored value per section is enough in this form. With g = 0 the
                        // section is a pure delay of one sample, as in the first frame of a new
                        // phaser.
                        const float t = allpass[c][j];
                        allpass[c][j] = g * t + s[c];
                        s[c] = t - g * allpass[c][j];
                    }
                }
                const float l = s[0] * (1.0f - cross) + s[1] * cross;
                const float r = s[1] * (1.0f - cross) + s[0] * cross;
                // Feedback takes the crossed outputs, so with cross above 0 each channel's echo
                // reaches the other one too.
                carry[0] = fb * l;
                carry[1] = fb * r;
                outL[i] = l;
                outR[i] = r;
            }
            previous[0] = gain[0];
            previous[1] = gain[1];
        }
        // Comes after the carries are stored, so it flips the output without touching the
        // feedback.
        if (subtract)
            for (int i = 0; i < block; ++i)
            {
                outL[i] = -outL[i];
                outR[i] = -outR[i];
            }
    }

private:
    // Keeps coefficients strictly between 0 and 1, which the all-pass recursions need to stay
    // stable. The negated comparison also sends NaN to the lower limit.
    static float limited(float g)
    {
        if (!(g >= 1e-5f))
            return 1e-5f;
        return g < 0.99999f ? g : 0.99999f;
    }
    // Stages 6 to 11 reuse the first six offsets with opposite sign: stage 7 gets -0.9408924. j
    // must stay below 12.
    static float stageOffset(int j)
    {
        constexpr float first[6] = {-0.2509303f, 0.9408924f, 0.998f, -0.3486182f, -0.2762545f, -0.5215785f};
        return j < 6 ? first[j] : -first[j - 6];
    }

    EffectLFO lfo;
    float capacitanceRate;
    float depth = 0.0f, fb = 0.0f, offsetAmount = 0.0f, phase = 0.0f, width = 0.0f, distortion = 0.0f;
    int stages = 0, subtract = 0, hyper = 0, analog = 0;
    bool wrap = false;
    std::vector<float> allpass[2], inputs[2], outputs[2];
    // Both modes share these, so after a mode switch the next block glides from the other mode's
    // last coefficient.
    float carry[2] = {0.0f, 0.0f}, previous[2] = {0.0f, 0.0f};
};

//! Complex feedback rings whose coefficient the oscillator turns.
class Alienwah : public Base
{
public:
    static constexpr unsigned char rows[4][11] = {
        {127, 64, 70, 0, 0, 62, 60, 105, 25, 0, 64},
        {127, 64, 73, 106, 0, 101, 60, 105, 17, 0, 64},
        {127, 64, 63, 0, 1, 100, 112, 105, 31, 0, 42},
        {93, 64, 25, 0, 1, 66, 101, 11, 47, 0, 86},
    };

    Alienwah(unsigned rateHz, int blockFrames, int program)
        : Base(rateHz, blockFrames), lfo(rateF, blockF)
    {
        for (int i = 0; i < 11; ++i)
            set(i, rows[std::min(program, 3)][i]);
        // Must follow the rows, which set fb. The first block turns its coefficient from angle 0
        // at this radius.
        previousL = previousR = std::complex<float>(fb, 0.0f);
    }

    void set(int index, int v)
    {
        switch (index)
        {
            case 1: setpanning(v); break;
            case 2:
            case 3:
            case 4:
            case 5: lfo.setpar(index - 2, static_cast<unsigned char>(v)); break;
            case 6: depth = v * byteScale; break;
            case 7:
                // The root evens out the scale and 0.4 is the least size: 64 gives 0.4, 105 gives
                // sqrt(41 / 64.1) = 0.80. The sign is put back afterwards, so 11 gives -0.91.
                fb = std::max(sqrtf(std::fabs((v - 64) * 0.0156006245f)), 0.4f); // 1/64.1
                if (v < 64)
                    fb = -fb;
                break;
            case 8:
                // The byte is the ring length in frames, capped at 100. Both rings must keep the
                // same length because they share the index k, which goes back to 0 as the new ring
                // may be shorter.
                ringL.assign(std::min(v, 100), std::complex<float>(0.0f, 0.0f));
                ringR.assign(ringL.size(), std::complex<float>(0.0f, 0.0f));
                k = 0;
                break;
            case 9: setlrcross(v); break;
            // 64 is angle 0, and 0 is half a turn back.
            case 10: phase = (v - 64) * 0.049087387f; break; // pi/64
            default: break;
        }
    }

    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        float lfoL, lfoR;
        lfo.effectlfoout(&lfoL, &lfoR);
        // At full depth, an oscillator range of 0 to 1 covers one whole turn.
        const float s = depth * 6.2831855f;
        const float aL = lfoL * s + phase;
        const float aR = lfoR * s + phase;
        // The coefficient has size |fb| and the swept angle, so each pass round the ring scales
        // the stored value and rotates it.
        const std::complex<float> cL(fb * cosf(aL), fb * sinf(aL));
        const std::complex<float> cR(fb * cosf(aR), fb * sinf(aR));
        for (int i = 0; i < block; ++i)
        {
            const float x = static_cast<float>(i) / blockF;
            const float y = 1.0f - x;
            const float sl = step(ringL, cL, previousL, x, y, gainL, inL[i]);
            const float sr = step(ringR, cR, previousR, x, y, gainR, inR[i]);
            // Moves on after both channels have used slot k; advancing inside step() would put the
            // right ring one slot ahead.
            k = k + 1 == static_cast<int>(ringL.size()) ? 0 : k + 1;
            outL[i] = cross * sr + (1.0f - cross) * sl;
            outR[i] = cross * sl + (1.0f - cross) * sr;
        }
        previousL = cL;
        previousR = cR;
    }

private:
    // One frame of one ring: the stored value is turned and scaled by the glided coefficient, the
    // input joins its real part, and the result replaces it.
    float step(std::vector<std::complex<float>>& ring, std::complex<float> c, std::complex<float> p,
               float x, float y, float gain, float in)
    {
        // Real and imaginary parts glide separately, along the straight line between the two
        // points and not along the arc, so the size dips during a wide turn.
        const std::complex<float> q(x * c.real() + y * p.real(), x * c.imag() + y * p.imag());
        const std::complex<float> e = ring[k];
        const float re = q.real() * e.real() - q.imag() * e.imag();
        const float im = q.real() * e.imag() + q.imag() * e.real();
        // The input is scaled by 1 - |fb| to offset the gain of the ring. The product is formed in
        // double and rounded once; float steps could differ in the last bit.
        const double scale = 1.0 - static_cast<double>(std::fabs(fb));
        const float u = static_cast<float>(static_cast<double>(gain) * (static_cast<double>(in) * scale));
        ring[k] = std::complex<float>(re + u, im);
        return (fb + 0.1f) * ((re + u) * 10.0f);
    }

    EffectLFO lfo;
    float fb = 0.0f, depth = 0.0f, phase = 0.0f;
    std::vector<std::complex<float>> ringL, ringR;
    std::complex<float> previousL, previousR;
    int k = 0;
};

//! Eight damped combs and four all-passes per channel from the averaged
//! input, behind an initial delay, the unison stage (type 2) and the two
//! filters. A rebuild can be made to stop at a line, as one does when the
//! pool refuses that line: the line is then missing, and the lines after it,
//! the feedbacks and the signal state stay as they were.
class Reverb : public Base
{
public:
    static constexpr unsigned char rows[13][13] = {
        {80, 64, 63, 24, 0, 0, 0, 85, 5, 83, 1, 64, 20},   {80, 64, 69, 35, 0, 0, 0, 127, 0, 71, 0, 64, 20},
        {80, 64, 69, 24, 0, 0, 0, 127, 75, 78, 1, 85, 20}, {90, 64, 51, 10, 0, 0, 0, 127, 21, 78, 1, 64, 20},
        {90, 64, 53, 20, 0, 0, 0, 127, 75, 71, 1, 64, 20}, {100, 64, 33, 0, 0, 0, 0, 127, 0, 106, 0, 30, 20},
        {100, 64, 21, 26, 0, 0, 0, 62, 0, 77, 1, 45, 20},  {110, 64, 14, 0, 0, 0, 0, 127, 5, 71, 0, 25, 20},
        {85, 80, 84, 20, 42, 0, 0, 51, 0, 78, 1, 105, 20}, {95, 64, 26, 60, 71, 0, 0, 114, 0, 64, 1, 64, 20},
        {90, 64, 40, 88, 71, 0, 0, 114, 0, 88, 1, 64, 20}, {90, 64, 93, 15, 0, 0, 0, 114, 0, 77, 0, 95, 20},
        {90, 64, 111, 30, 0, 0, 0, 114, 90, 74, 1, 80, 20},
    };
    // Lengths in samples at 44100 Hz for types 1 and 2. Type 0 draws its lengths at random.
    static constexpr int combTuning[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static constexpr int allpassTuning[4] = {225, 341, 441, 556};

    Reverb(unsigned rateHz, int blockFrames, int program, bool insertion_ = false)
        : Base(rateHz, blockFrames), insertion(insertion_), combs(16), allpasses(8)
    {
        // These lengths are replaced at the first rebuild, but the 24 draws move the shared
        // generator on, so their number and order affect later random values.
        for (Line& c : combs)
            c.length = 800 + static_cast<int>(SYNTH_T::numRandom() * 1400.0f);
        for (Line& a : allpasses)
            a.length = 500 + static_cast<int>(SYNTH_T::numRandom() * 500.0f);
        const int row = std::min(program, 12);
        // Index 10 rebuilds the lines at neutral room size and index 11 again at the real one.
        // Index 12 has to come last because each rebuild makes a new unison stage.
        for (int i = 0; i < 13; ++i)
            set(i, rows[row][i]);
        if (insertion)
            set(0, rows[row][0] >> 1);
        cleanup();
    }

    void set(int index, int v)
    {
        switch (index)
        {
            case 0:
                volume = v;
                // As an insertion effect, volume 0 empties the lines here and makes process()
                // return silence, so no old tail sounds when the volume returns.
                if (insertion && v == 0)
                    cleanup();
                break;
            case 1: setpanning(v); break;
            case 2:
                time = v;
                feedbacks();
                break;
            case 3:
            {
                // The length is x squared minus 1, in milliseconds: byte 24 gives x = 9.449, 88.28
                // ms and 3893 samples at 44100 Hz. Byte 0 gives a negative length, which leaves
                // the delay absent.
                const float x = v * 0.393700778f; // 50/127
                const int length = static_cast<int>((x * x - 1.0f) * 0.00100000005f * rateF);
                // An unchanged length keeps the samples already in the delay.
                if (length != idelay.length)
                {
                    idelay.length = length;
                    idelay.pos = 0;
                    idelay.samples.assign(std::max(length, 0), 0.0f);
                    idelay.present = length >= 2;
                }
                break;
            }
            case 4: idelayFeedback = v * 0.0078125f; break; // 1/128
            case 7:
                filter(lowpass, TwoPole::lowpass, v != 127, 25000.0f, 40.0f, v);
                break;
            case 8:
                filter(highpass, TwoPole::highpass, v != 0, 10000.0f, 20.0f, v);
                break;
            case 9:
            {
                // Bytes below 64 count as 64, which is no damping. 83 gives (19 / 64.1) squared =
                // 0.088.
                v = std::max(v, 64);
                const float x = static_cast<float>(v - 64) * 0.0156006245f; // 1/64.1
                damp = v == 64 ? 0.0f : x * x;
                break;
            }
            case 10: settype(v); break;
            case 11:
                roomsize(v);
                settype(type);
                break;
            case 12:
                // Acts on a stage that already exists and stores nothing otherwise, so the byte
                // must be sent again after a rebuild.
                if (stage)
                {
                    const float x = v * byteScale;
                    stage->setBandwidth(x * x * 200.0f);
                }
                break;
            default: break;
        }
    }

    //! Room size v, then a rebuild that stops at line failAt (combs 0 to 15,
    //! then all-passes 16 to 23).
    void failrebuild(int v, int failAt)
    {
        roomsize(v);
        settype(type, failAt);
    }

    // Clears the signal but leaves line positions, lengths and the unison stage as they are.
    void cleanup()
    {
        for (Line& c : combs)
        {
            c.lowpass = 0.0f;
            std::fill(c.samples.begin(), c.samples.end(), 0.0f);
        }
        for (Line& a : allpasses)
            std::fill(a.samples.begin(), a.samples.end(), 0.0f);
        std::fill(idelay.samples.begin(), idelay.samples.end(), 0.0f);
        if (highpass)
            highpass->cleanup();
        if (lowpass)
            lowpass->cleanup();
    }

    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        // The combs add into the outputs, so these start at zero. Because this happens before the
        // input is read, the output buffers must not be the input buffers.
        std::fill(outL, outL + block, 0.0f);
        std::fill(outR, outR + block, 0.0f);
        if (volume == 0 && insertion)
            return;
        std::vector<float> m(block);
        for (int i = 0; i < block; ++i)
            m[i] = (inR[i] + inL[i]) * 0.5f;
        if (idelay.present)
            for (int i = 0; i < block; ++i)
            {
                // Each slot is read and then refilled, so a value returns after exactly
                // idelay.length frames. The mono signal is replaced by the delayed one, with no
                // direct part left.
                float& s = idelay.samples[idelay.pos];
                const float y = s;
                s = idelayFeedback * y + m[i];
                m[i] = y;
                idelay.pos = (idelay.pos + 1) % idelay.length;
            }
        if (stage)
            stage->process(block, m.data());
        if (lowpass)
            lowpass->process(m.data());
        if (highpass)
            highpass->process(m.data());

        float* out[2] = {outL, outR};
        const float pan[2] = {gainL, gainR};
        for (int ch = 0; ch < 2; ++ch)
        {
            float* o = out[ch];
            // Combs 0 to 7 feed the left output and 8 to 15 the right. They run in parallel on the
            // same mono input.
            for (int j = 8 * ch; j < 8 * ch + 8; ++j)
            {
                Line& c = combs[j];
                // A line lost in a stopped rebuild adds nothing; its sample vector is empty, so
                // reading it is not possible.
                if (!c.present)
                    continue;
                for (int i = 0; i < block; ++i)
                {
                    // The delayed value is scaled by the feedback and low-passed before it is
                    // added to the output and stored with the new input. With damp = 0 the filter
                    // drops out.
                    float y = c.feedback * c.samples[c.pos];
                    y = damp * c.lowpass + (1.0f - damp) * y;
                    c.lowpass = y;
                    c.samples[c.pos] = m[i] + y;
                    o[i] = o[i] + y;
                    c.pos = (c.pos + 1) % c.length;
                }
            }
            // The all-passes run in series, each reworking the sum the previous one left in the
            // output.
            for (int j = 4 * ch; j < 4 * ch + 4; ++j)
            {
                Line& a = allpasses[j];
                if (!a.present)
                    continue;
                for (int i = 0; i < block; ++i)
                {
                    const float t = a.samples[a.pos];
                    a.samples[a.pos] = t * 0.699999988f + o[i]; // 0.7
                    o[i] = t - a.samples[a.pos] * 0.699999988f;
                    a.pos = (a.pos + 1) % a.length;
                }
            }
            // The 0.125 averages the eight combs.
            float g = roomGain * 0.125f * pan[ch];
            if (insertion)
                g = g * 2.0f;
            for (int i = 0; i < block; ++i)
                o[i] = o[i] * g;
        }
    }

    //! Line lengths, combs 0 to 15 then all-passes 0 to 7.
    std::vector<int> lengths() const
    {
        std::vector<int> all;
        for (const Line& c : combs)
            all.push_back(c.length);
        for (const Line& a : allpasses)
            all.push_back(a.length);
        return all;
    }

private:
    // Serves combs and all-passes alike; feedback and lowpass matter to combs alone. `present`
    // false marks a line without samples.
    struct Line
    {
        std::vector<float> samples;
        int length = 0;
        int pos = 0;
        bool present = false;
        float feedback = -0.970000029f;
        float lowpass = 0.0f;
    };

    void roomsize(int v)
    {
        // 0 stands for the neutral size 64, where factor and gain are both 1.
        if (v == 0)
            v = 64;
        const float c = static_cast<float>(v - 64);
        // Sizes above 64 use twice the slope: 127 gives 10^(63/32), about 93 times the length,
        // while 30 gives 10^(-34/64), about 0.29.
        float x = c * 0.015625f; // 1/64
        if (x > 0.0f)
            x = c * 0.03125f; // 1/32
        roomFactor = exp10f(x);
        roomGain = sqrtf(roomFactor);
    }

    // Sizes the lines one after the other, then renews the unison stage, the comb feedbacks and
    // the clean state. Stopping at failAt skips those last steps.
    void settype(int v, int failAt = -1)
    {
        type = std::min(v, 2);
        const float a = rateF * 2.26757365e-05f; // 1/44100
        for (int j = 0; j < 24; ++j)
        {
            const bool comb = j < 16;
            Line& line = comb ? combs[j] : allpasses[j - 16];
            const int k = comb ? j : j - 16;
            float base;
            if (type == 0)
                base = comb ? static_cast<float>(800 + static_cast<int>(SYNTH_T::numRandom() * 1400.0f))
                            : static_cast<float>(500 + static_cast<int>(SYNTH_T::numRandom() * 500.0f));
            else
                base = static_cast<float>(comb ? combTuning[k % 8] : allpassTuning[k % 4]);
            float length = base * roomFactor;
            // The second channel's lines are 23 samples longer, 1139 against 1116 for the first
            // comb at neutral size, so that left and right differ. The addition comes after the
            // room factor and before the rate scaling.
            if (k >= (comb ? 8 : 4))
                length = length + 23.0f;
            length = length * a;
            line.pos = 0;
            line.lowpass = 0.0f;
            const int n = length < 10.0f ? 10 : static_cast<int>(length);
            // Storage is renewed if the length changed or the line is missing. A line that needs
            // neither is not requested, so a failAt pointing at it has no effect.
            if (n != line.length || !line.present)
            {
                // Recorded before the refusal, so a refused line already shows its new length. Its
                // cleared `present` flag makes the next rebuild try again.
                line.length = n;
                if (j == failAt)
                {
                    line.present = false;
                    line.samples.clear();
                    return;
                }
                line.samples.assign(n, 0.0f);
                line.present = true;
            }
        }
        stage.reset();
        if (type == 2)
        {
            stage = std::make_unique<Unison>(&stagePool, block / 4 + 1, 2.0f, rateF);
            stage->setSize(50);
            stage->setBaseFrequency(1.0f);
        }
        // Must wait until the combs have their final lengths, on which each feedback depends.
        feedbacks();
        cleanup();
    }

    void feedbacks()
    {
        // The decay time runs from 0.03 s at byte 0 to about 59 s at 127.
        const float seconds = powf(60.0f, time * byteScale) - 0.970000029f;
        // Chosen so that a comb falls to a thousandth in that time whatever its length: 1116
        // samples at 44100 Hz and 6.65 s give about -0.974.
        for (Line& c : combs)
            c.feedback = -expf(static_cast<float>(c.length) / rateF * logf(0.00100000005f) / seconds);
    }

    // Dropping the filter bypasses it in process(); an existing one is retuned in place and a
    // missing one is built.
    void filter(std::optional<TwoPole>& f, int type_, bool on, float topHz, float offsetHz, int v)
    {
        if (!on)
        {
            f.reset();
            return;
        }
        // Low-pass byte 85 gives 25000^0.818 + 40, about 4000 Hz. Byte 0 leaves 1 Hz plus the
        // offset.
        const float hz = expf(logf(topHz) * sqrtf(v * byteScale)) + offsetHz;
        if (f)
            f->setfreq(hz);
        else
            f.emplace(type_, hz, rate, block);
    }

    bool insertion;
    int volume = 0, time = 0, type = 1;
    // The room factor of 1 is what the rebuild at index 10 uses, before index 11 has set one.
    float damp = 0.0f, idelayFeedback = 0.0f, roomFactor = 1.0f, roomGain = 1.0f;
    std::vector<Line> combs, allpasses;
    struct
    {
        std::vector<float> samples;
        int length = 0;
        int pos = 0;
        bool present = false;
    } idelay;
    std::optional<TwoPole> lowpass, highpass;
    // Declared before the stage that is built on it, so it is destroyed after it.
    AllocatorClass stagePool;
    std::unique_ptr<Unison> stage;
};

//! Drive, one of fourteen curves, a low-pass and a high-pass per channel
//! before or after the curve, level and cross. The arctangent curve is
//! written out here; the others go through the shaper one sample at a time.
class Distorsion : public Base
{
public:
    static constexpr unsigned char rows[6][11] = {
        {127, 64, 35, 56, 70, 0, 0, 96, 0, 0, 0}, {127, 64, 35, 29, 75, 1, 0, 127, 0, 0, 0},
        {64, 64, 35, 75, 80, 5, 0, 127, 105, 1, 0}, {64, 64, 35, 85, 62, 1, 0, 127, 118, 1, 0},
        {127, 64, 35, 63, 75, 2, 0, 55, 0, 0, 0}, {127, 64, 35, 88, 75, 4, 0, 127, 0, 1, 0},
    };

    Distorsion(unsigned rateHz, int blockFrames, int program)
        : Base(rateHz, blockFrames), lowL(TwoPole::lowpass, 22000.0f, rateHz, blockFrames),
          lowR(TwoPole::lowpass, 22000.0f, rateHz, blockFrames),
          highL(TwoPole::highpass, 20.0f, rateHz, blockFrames),
          highR(TwoPole::highpass, 20.0f, rateHz, blockFrames)
    {
        const int row = std::min(program, 5);
        for (int i = 0; i < 11; ++i)
            set(i, rows[row][i]);
        set(0, static_cast<int>(rows[row][0] * 0.6666667f));
        cleanup();
    }

    void set(int index, int v)
    {
        switch (index)
        {
            case 0:
                if (v == 0)
                    cleanup();
                break;
            case 1: setpanning(v); break;
            case 2: setlrcross(v); break;
            case 3: drive = v; break;
            case 4: level = v; break;
            case 5: curve = std::min(v, 13); break;
            case 6: negate = std::min(v, 1); break;
            case 7:
                lowL.setfreq(frequency(v, 40.0f));
                lowR.setfreq(frequency(v, 40.0f));
                break;
            case 8:
                highL.setfreq(frequency(v, 20.0f));
                highR.setfreq(frequency(v, 20.0f));
                break;
            case 9: stereo = std::min(v, 1); break;
            case 10: prefilter = v; break;
            default: break;
        }
    }

    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        // Drive 32 gives gain 1, 0 about 0.67 and 127 about 3.33.
        float g = powf(5.0f, static_cast<float>(drive - 32) * byteScale);
        if (negate)
            g = -g;
        for (int i = 0; i < block; ++i)
        {
            if (stereo)
            {
                // Stereo pans each channel by itself. Mono mixes both into outL alone, and outR is
                // filled by the copy further down.
                outL[i] = (inL[i] * g) * gainL;
                outR[i] = (inR[i] * g) * gainR;
            }
            else
                outL[i] = (gainL * inL[i] + gainR * inR[i]) * g;
        }
        // The byte picks one of two places for the same filters; exactly one of the two calls runs
        // in a block.
        if (prefilter)
            filter(outL, outR);
        shape(outL);
        if (stereo)
            shape(outR);
        if (!prefilter)
            filter(outL, outR);
        // Has to come before the level stage, which reads both buffers.
        if (!stereo)
            std::copy(outL, outL + block, outR);
        // Exponential level: 0 gives 0.01, 127 gives 10, and the next line doubles it.
        const float levelGain = expf(static_cast<float>(level) * 0.05439178f - 4.6051707f);
        const float G = levelGain + levelGain;
        for (int i = 0; i < block; ++i)
        {
            // Both values are taken first, since outL is overwritten before outR needs its old
            // content.
            const float l = outL[i];
            const float r = outR[i];
            outL[i] = (cross * r + (1.0f - cross) * l) * G;
            outR[i] = (cross * l + (1.0f - cross) * r) * G;
        }
    }

    void cleanup()
    {
        lowL.cleanup();
        highL.cleanup();
        lowR.cleanup();
        highR.cleanup();
    }

private:
    static float frequency(int v, float floorHz)
    {
        return expf(logf(25000.0f) * sqrtf(v * byteScale)) + floorHz;
    }

    void filter(float* l, float* r)
    {
        lowL.process(l);
        highL.process(l);
        // In mono the right-hand filters rest and keep their histories.
        if (stereo)
        {
            lowR.process(r);
            highR.process(r);
        }
    }

    void shape(float* x)
    {
        const float d = static_cast<float>(drive);
        const float ws = d * byteScale;
        for (int i = 0; i < block; ++i)
        {
            // Curve 0 is computed here. Other curves go to the shaper with their number raised by
            // one, in calls of a single sample.
            if (curve == 0)
            {
                // The exponent is 3 times the squared drive ratio: drive 64 gives w = 4.78 and 127
                // gives about 999. At drive 0 the 0.001 left over keeps the divisor atanf(w) off
                // zero.
                const float w = exp10f((d * 0.023622047f) * ws) - 0.999f; // 3/127
                x[i] = atanf(x[i] * w) / atanf(w);
            }
            else
                waveShapeSmps(1, x + i, static_cast<unsigned char>(curve + 1),
                              static_cast<unsigned char>(drive));
        }
    }

    int drive = 0, level = 0, curve = 0, negate = 0, stereo = 0, prefilter = 0;
    TwoPole lowL, lowR, highL, highR;
};

//! A filter per channel, made from the effect's own filter record, whose
//! frequency moves once per block by the oscillator and by a four-stage
//! follower of both channels' mean absolute level. The follower's first
//! stage runs frame by frame; when the block's filters are set it has seen
//! the frames of the block's first range only (where the host cut the
//! block), the others after.
class DynamicFilter : public Base
{
public:
    static constexpr unsigned char rows[5][10] = {
        {110, 64, 80, 0, 0, 64, 0, 90, 0, 60}, {110, 64, 70, 0, 0, 80, 70, 0, 0, 60},
        {100, 64, 30, 0, 0, 50, 80, 0, 0, 60}, {110, 64, 80, 0, 0, 64, 0, 64, 0, 60},
        {127, 64, 50, 0, 0, 96, 64, 0, 0, 60},
    };

    DynamicFilter(unsigned rateHz, int blockFrames, int program)
        : Base(rateHz, blockFrames), lfo(rateF, blockF), record(0, 0, 0, nullptr)
    {
        const int row = std::min(program, 4);
        for (int i = 0; i < 10; ++i)
            set(i, rows[row][i]);
        // Defaults first, then the program's own filter values over them, then cleanup(), which
        // builds the filters from the finished record.
        record.defaults();
        filterSettings(row);
        cleanup();
    }

    void set(int index, int v)
    {
        switch (index)
        {
            case 1: setpanning(v); break;
            case 2:
            case 3:
            case 4:
            case 5: lfo.setpar(index - 2, static_cast<unsigned char>(v)); break;
            case 6:
            {
                const float x = v * byteScale;
                depth = x * x;
                break;
            }
            case 7: sensitivity = v; break;
            case 8: inverted = v != 0; break;
            case 9: smoothing = v; break;
            default: break;
        }
        // Both values are refreshed after any index. Sensitivity 90 gives 0.709^2.5 x 10 = 4.23,
        // in octaves per unit of the follower's root.
        k = powf(sensitivity * byteScale, 2.5f) * 10.0f;
        if (inverted)
            k = -k;
        // The weight of each new frame in the follower: smoothing 0 gives 0.99, and 60 about
        // 0.0088, so a larger byte follows more slowly.
        s = expf(static_cast<float>(-smoothing) * 0.07874016f) * 0.99f; // 10/127
    }

    //! New filters from the record, a silent follower.
    void cleanup()
    {
        left = std::make_unique<Generated>(record, rate, block);
        right = std::make_unique<Generated>(record, rate, block);
        m1 = m2 = m3 = m4 = 0.0f;
    }

    //! One block, whose first `first` frames came in one range.
    void process(const float* inL, const float* inR, float* outL, float* outR, int first)
    {
        // Changes to the record take effect here, at the start of a block. The rebuild also sets
        // the follower back to silence.
        if (record.changed)
        {
            record.changed = false;
            cleanup();
        }
        float oL, oR;
        lfo.effectlfoout(&oL, &oR);
        // Full depth moves the filter by five octaves at oscillator value 1, since the sum goes
        // through exp2f below.
        const float w = depth * 5.0f;
        oL = oL * w;
        oR = w * oR;
        const float f0 = record.getfreq();
        const float q = record.getq();
        for (int i = 0; i < first; ++i)
            follow(inL[i], inR[i]);
        // Derived from the same smoothing: s = 0.0088 gives 0.388 x 0.3 = 0.116. These stages
        // advance once per block, so their speed depends on the block length.
        const float a = powf(s, 0.2f) * 0.3f;
        const float b = 1.0f - a;
        // The order counts: each stage takes the value its predecessor has just been given.
        m2 = m1 * a + m2 * b;
        m3 = m2 * a + m3 * b;
        m4 = m3 * a + m4 * b;
        const float e = sqrtf(m4) * k;
        // A sum of 0 gives 1000 Hz and 1 gives 2000 Hz. Left and right add their terms in
        // different orders, which can change the last bit, so the grouping must stay.
        left->setfreq_and_q(exp2f(((oL + f0) + e) + 9.965784f), q); // log2 1000
        right->setfreq_and_q(exp2f(((e + f0) + oR) + 9.965784f), q);
        left->beginBlock(inL, first == block);
        right->beginBlock(inR, first == block);
        for (int j = 0; j < block; ++j)
        {
            outL[j] = left->step(inL[j], j) * gainL;
            outR[j] = right->step(inR[j], j) * gainR;
        }
        left->endBlock();
        right->endBlock();
        // These frames reach the filter frequency in the next block. When the block came in one
        // range the loop does nothing.
        for (int i = first; i < block; ++i)
            follow(inL[i], inR[i]);
    }
    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        process(inL, inR, outL, outR, block);
    }

private:
    void follow(float l, float r)
    {
        const float x = (std::fabs(r) + std::fabs(l)) * 0.5f;
        // A one-pole average of the level. The tiny addition, made in double and rounded once,
        // keeps m1 above zero in silence, away from denormal numbers.
        m1 = static_cast<float>(static_cast<double>(x * s + (1.0f - s) * m1) + 1e-10);
    }

    void filterSettings(int row)
    {
        // category, type, frequency, Q, stages, gain
        static constexpr unsigned char filters[5][6] = {
            {0, 2, 45, 64, 1, 64}, {2, 0, 72, 64, 0, 64}, {0, 4, 64, 64, 2, 64},
            {1, 0, 50, 70, 1, 64}, {1, 0, 64, 70, 1, 64},
        };
        // row must be 0 to 4; the constructor has limited it already.
        const unsigned char* f = filters[row];
        record.Pcategory = f[0];
        record.Ptype = f[1];
        record.Pfreq = f[2];
        record.Pq = f[3];
        record.Pstages = f[4];
        record.Pgain = f[5];
        const auto formant = [this](int vowel, int i, unsigned char hz, unsigned char amp, unsigned char q) {
            record.Pvowels[vowel].Pformants[i] = {hz, amp, q};
        };
        // Rows 3 and 4 alone use category 1 and spell out two vowels. What is not written here
        // keeps the record's defaults.
        if (row == 3)
        {
            record.Psequencesize = 2;
            formant(0, 0, 34, 127, 64);
            formant(0, 1, 99, 122, 64);
            formant(0, 2, 108, 112, 64);
            formant(1, 0, 61, 127, 64);
            formant(1, 1, 71, 121, 64);
            formant(1, 2, 99, 117, 64);
        }
        else if (row == 4)
        {
            record.Psequencesize = 2;
            record.Pnumformants = 2;
            record.Pvowelclearness = 0;
            formant(0, 0, 70, 127, 64);
            formant(0, 1, 80, 122, 64);
            formant(1, 0, 20, 127, 64);
            formant(1, 1, 100, 121, 64);
        }
    }

    EffectLFO lfo; // draws before the record's defaults do

public:
    //! The effect's own filter record, open to changes between blocks.
    FilterParams record;

private:
    float depth = 0.0f, k = 0.0f, s = 0.0f;
    int sensitivity = 0, smoothing = 0;
    bool inverted = false;
    std::unique_ptr<Generated> left, right;
    float m1 = 0.0f, m2 = 0.0f, m3 = 0.0f, m4 = 0.0f;
};

} // namespace plain
