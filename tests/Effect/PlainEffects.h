/*
 * Models four stereo effects, each turning one block of input into one block of wet output. A
 * constructor loads a program row through set(), which turns each byte into a coefficient, passes
 * it to the oscillator, or resizes and clears delay state. process() then runs a whole block using
 * those values and the gains and cross amount kept in the base. Positions, feedback and the
 * previous block's end values stay in the object, so blocks must arrive in order and each buffer
 * must hold block frames.
 */
#pragma once

// The echo, chorus, phaser and alien-wah written plainly from their laws:
// one frame after the other, positions wrapped with %, the oscillator and
// the glides once per whole block. The production effects take shortcuts
// (groups of frames, channels side by side, ranges of a block); these are
// what those shortcuts must give, bit for bit.

#include "Effect/EffectLFO.h"
#include "Misc/Util.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <cstdlib>
#include <vector>

namespace plain {

constexpr float byteScale = 0.007874016f; // 1/127

//! The effect base's panning and cross laws.
struct Base
{
    // The base is built before the members of a derived class, so their initialisers can already
    // read rateF and blockF.
    Base(unsigned rateHz, int blockFrames)
        : rate(rateHz), block(blockFrames), rateF(static_cast<float>(rateHz)),
          blockF(static_cast<float>(blockFrames))
    {
    }

    // Equal-power panning: the squares of the two gains add up to 1. Bytes 0 and 1 both give t =
    // 0, hard left; 64 gives 63/126 = 0.5 and about 0.707 on both sides; 127 gives t = 1, hard
    // right.
    void setpanning(int v)
    {
        const char p = static_cast<char>(v);
        const float t = p > 0 ? static_cast<float>(p - 1) * 0.007936508f : 0.0f; // 1/126
        gainL = cosf(t * 1.5707964f);
        gainR = cosf((1.0f - t) * 1.5707964f);
    }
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
    // One row per program; the column is the index passed to set().
    static constexpr unsigned char rows[9][7] = {
        {67, 64, 35, 64, 30, 59, 0},   {67, 64, 21, 64, 30, 59, 0},    {67, 75, 60, 64, 30, 59, 10},
        {67, 60, 44, 64, 30, 0, 0},    {67, 60, 102, 50, 30, 82, 48},  {67, 64, 44, 17, 0, 82, 24},
        {81, 60, 46, 118, 100, 68, 18}, {81, 60, 26, 100, 127, 67, 36}, {62, 64, 28, 64, 100, 90, 55},
    };

    // The lines are allocated before the rows are applied, because set() reaches cleanup() through
    // delays(). At 44100 Hz each line holds 88200 samples. Programs past the last use row 8.
    Echo(unsigned rateHz, int blockFrames, int program)
        : Base(rateHz, blockFrames), length(2 * rateHz), lineL(length, 0.0f), lineR(length, 0.0f)
    {
        for (int i = 0; i < 7; ++i)
            set(i, rows[std::min(program, 8)][i]);
    }

    void set(int index, int v)
    {
        switch (index)
        {
            // No level is applied here: byte 0 only empties the lines and filters, and other
            // values change nothing.
            case 0:
                if (v == 0)
                    cleanup();
                break;
            case 1: setpanning(v); break;
            case 2:
                average = v * 0.011811024f; // 1.5/127 s
                delays();
                break;
            case 3:
            {
                // The offset grows exponentially away from the centre: 64 gives 0, and 0 gives 2^9
                // - 1 = 511 ms, made negative below. A negative offset lengthens the left delay
                // and shortens the right.
                const float t = std::abs(v - 64) * 0.140625f; // 9/64
                offset = (exp2f(t) - 1.0f) * 0.001f;
                if (v < 64)
                    offset = -offset;
                delays();
                break;
            }
            case 4: setlrcross(v); break;
            // At most 127/128, so the feedback gain stays below 1.
            case 5: fb = v * 0.0078125f; break;              // 1/128
            // This is the weight of the new input in the one-pole filter: byte 0 gives 1, no
            // filtering, and higher bytes darken the repeats.
            case 6: damp = v * -0.007874016f + 1.0f; break; // 1 - v/127
            default: break;
        }
    }

    //! The delays in samples, left and right.
    std::pair<unsigned, unsigned> targets() const { return {targetL, targetR}; }

    void cleanup()
    {
        std::fill(lineL.begin(), lineL.end(), 0.0f);
        std::fill(lineR.begin(), lineR.end(), 0.0f);
        filterL = filterR = 0.0f;
    }

    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        for (int i = 0; i < block; ++i)
        {
            const float dl = lineL[posL];
            const float dr = lineR[posR];
            const float l = dl * (1.0f - cross) + dr * cross;
            // The right mix takes the l computed just above, not dl, so the order of these two
            // lines matters: at cross 1 both sides become dr.
            const float r = dr * (1.0f - cross) + l * cross;
            outL[i] = l * 2.0f;
            outR[i] = r * 2.0f;
            // The feedback takes l before the doubling for the output, and the minus sign inverts
            // it on each pass round the line.
            filterL = (1.0f - damp) * filterL + damp * (gainL * inL[i] - l * fb);
            filterR = (1.0f - damp) * filterR + damp * (gainR * inR[i] - r * fb);
            // Samples are written ahead of the read position, so one stored now is read currentL
            // frames later.
            lineL[(posL + currentL) % length] = filterL;
            lineR[(posR + currentR) % length] = filterR;
            posL = (posL + 1) % length;
            posR = (posR + 1) % length;
            // An integer glide of one sixteenth per frame. delays() sets current and target to the
            // same d, and (15d + d) / 16 = d leaves it in place.
            currentL = (15 * currentL + targetL) / 16;
            currentR = (15 * currentR + targetR) / 16;
        }
    }

private:
    void delays()
    {
        // The old samples lie at the old distance ahead of the read position and would come back
        // at the wrong time, so a new delay starts from empty lines.
        cleanup();
        // Truncated to whole samples: byte 35 with no offset is 0.41339 s, or 18230 samples at
        // 44100 Hz. The minimum is 1 because a sample written at the position just read would only
        // return after the whole line.
        targetL = currentL = std::max(1, static_cast<int>((average - offset) * rateF));
        targetR = currentR = std::max(1, static_cast<int>((offset + average) * rateF));
    }

    // Must stay declared before the lines: members are initialised in declaration order, and the
    // lines take their size from it.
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

    Chorus(unsigned rateHz, int blockFrames, int program)
        : Base(rateHz, blockFrames), lfo(rateF, blockF), length(static_cast<int>(rateF * 0.25f)),
          lineL(length, 0.0f), lineR(length, 0.0f)
    {
        for (int i = 0; i < 12; ++i)
            set(i, rows[std::min(program, 9)][i]);
        set(1, 64);
        // The first block needs a delay to glide from, so the oscillator is read once here, after
        // the row has set its parameters and the depth and delay.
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
            case 5: lfo.setpar(index - 2, static_cast<unsigned char>(v)); break;
            // Milliseconds on an exponential scale: byte 0 gives 0 and 127 gives 8^2 - 1 = 63 ms.
            case 6: depth = (powf(8.0f, v * 0.015748031f) - 1.0f) * 0.001f; break; // 2/127
            // Byte 0 gives 0 and 127 gives 10^2 - 1 = 99 ms.
            case 7: delay = (exp10f(v * 0.015748031f) - 1.0f) * 0.001f; break;
            // Dividing by 64.1 rather than 64 keeps the magnitude below 1 even at byte 0, which
            // gives -0.998.
            case 8: fb = static_cast<float>(v - 64) * 0.0156006245f; break; // 1/64.1
            case 9: setlrcross(v); break;
            case 10: flange = std::min(v, 1); break;
            case 11: subtract = std::min(v, 1); break;
            default: break;
        }
    }

    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        // Each block starts at the delay where the last one ended, so a parameter change between
        // blocks is glided in without a jump.
        startL = endL;
        startR = endR;
        lfo.effectlfoout(&lfoL, &lfoR);
        endL = delayFor(lfoL);
        endR = delayFor(lfoR);
        for (int i = 0; i < block; ++i)
        {
            const float tl = (1.0f - cross) * inL[i] + cross * inR[i];
            const float tr = (1.0f - cross) * inR[i] + cross * inL[i];
            outL[i] = tap(lineL, writeL, startL, endL, i, tl);
            outR[i] = tap(lineR, writeR, startR, endR, i, tr);
        }
        // Sign and panning are applied after the lines have been read and written, so neither
        // enters the feedback.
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
    float delayFor(float x) const
    {
        const float r = flange ? 0.0f : (x * depth + delay) * rateF;
        // Keeps the delay within the line: with 11025 samples, anything from 11024.5 up becomes
        // 11024.
        return 0.5f + r >= static_cast<float>(length) ? static_cast<float>(length - 1) : r;
    }

    // Reads one interpolated sample, then writes the input plus feedback at k. The read comes
    // first because the feedback needs y. The float groupings are part of the result, since
    // another order could round differently.
    float tap(std::vector<float>& line, int& k, float from, float to, int i, float in)
    {
        const float m = (to * static_cast<float>(i) + from * static_cast<float>(block - i)) / blockF;
        k = k + 1 == length ? 0 : k + 1;
        const float M = static_cast<float>(length);
        // Adding two line lengths keeps t positive before the modulo. With length 100, k = 10 and
        // m = 2.25, t is 207.75, so j = 7, jp = 6 and w = 0.25: the result is 0.75 of B and 0.25
        // of A. At m = 0, w is 1 and the slot at k, not yet rewritten, gets no weight.
        const float t = (M + M) + (static_cast<float>(k) - m);
        const int j = static_cast<int>(t) % length;
        const int jp = (j + length - 1) % length;
        const float w = (1.0f - t) + floorf(t);
        const float A = cinterpolate(line.data(), length, static_cast<float>(jp));
        const float B = cinterpolate(line.data(), length, static_cast<float>(j));
        const float y = (1.0f - w) * B + A * w;
        line[k] = y * fb + in;
        return y;
    }

    EffectLFO lfo;
    int length;
    std::vector<float> lineL, lineR;
    float depth = 0.0f, delay = 0.0f, fb = 0.0f;
    int flange = 0, subtract = 0;
    float lfoL = 0.0f, lfoR = 0.0f;
    float startL = 0.0f, endL = 0.0f, startR = 0.0f, endR = 0.0f;
    int writeL = 0, writeR = 0;
};

//! All-pass chains swept by the oscillator: digital or modelled analog.
class Phaser : public Base
{
public:
    // The last column selects the model: the first six programs are digital, the last six analog.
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
                lfo.setpar(2, static_cast<unsigned char>(v));
                // Only oscillator type 2 turns on the wrapping of the sweep in the analog loop.
                wrap = v == 2;
                break;
            case 6: depth = v * byteScale; break;
            case 7: fb = (v - 64) * 0.015576324f; break; // 1/64.2
            case 8:
                // Changing the stage count resizes and clears the state of both models, including
                // the feedback and the sweep's starting point. The digital model runs two all-pass
                // sections per stage, hence the double size.
                stages = std::min(v, 12);
                allpass[0].assign(2 * stages, 0.0f);
                allpass[1].assign(2 * stages, 0.0f);
                for (int c = 0; c < 2; ++c)
                {
                    inputs[c].assign(stages, 0.0f);
                    outputs[c].assign(stages, 0.0f);
                }
                carry[0] = carry[1] = previous[0] = previous[1] = 0.0f;
                break;
            case 9:
                // One byte serves both models: the digital one uses it as cross-mix, the analog
                // one as the amount of mismatch between stages.
                setlrcross(v);
                offsetAmount = v * byteScale;
                break;
            case 10: subtract = std::min(v, 1); break;
            // Likewise shared: phase is read by the digital model, width by the analog one.
            case 11: phase = width = v * byteScale; break;
            case 12: hyper = std::min(v, 1); break;
            case 13: distortion = v * byteScale; break;
            case 14: analog = v; break;
            default: break;
        }
    }

    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        float lfoValue[2];
        lfo.effectlfoout(&lfoValue[0], &lfoValue[1]);
        const float* in[2] = {inL, inR};
        float* out[2] = {outL, outR};
        const float pan[2] = {gainL, gainR};
        if (analog)
        {
            // cd carries the last stage's signal into the next stage's distortion, across
            // channels' own stages and frames, but starts from 0 in every block.
            float slope[2], g[2], cd[2] = {0.0f, 0.0f};
            for (int c = 0; c < 2; ++c)
            {
                float m = limited(lfoValue[c] * width + (depth - 0.5f));
                if (hyper)
                    m = m * m;
                // limited() keeps m below 1, so the root is always real. With oscillator 0.4,
                // width 0.5 and depth 0.6, m is 0.3; hyper squares it to 0.09 and the root gives
                // 0.954.
                m = sqrtf(1.0f - m);
                slope[c] = (m - previous[c]) * (1.0f / blockF);
                // g takes the old end value before previous is overwritten. The slope is added
                // before each use, so the ramp arrives at m on the last frame.
                g[c] = previous[c];
                previous[c] = m;
            }
            for (int i = 0; i < block; ++i)
                for (int c = 0; c < 2; ++c)
                {
                    g[c] += slope[c];
                    float s = in[c][i] * pan[c];
                    if (wrap)
                        g[c] = (g[c] + 0.25f) - floorf(g[c] + 0.25f);
                    for (int j = 0; j < stages; ++j)
                    {
                        // With bytes up to 127 the offset amount is at most about 1 and the lowest
                        // stage offset is -0.998, so mismatch stays above zero and can divide
                        // below.
                        const float mismatch = 1.0f + offsetAmount * stageOffset(j);
                        const float d = 1.0f + cd[c] * cd[c] * 2.0f * (g[c] + 0.25f) * distortion;
                        const float constant = 1.0f + mismatch * 0.0284090899f;
                        const float b = (constant - g[c]) / (mismatch * 625.0f * d);
                        // With b and capacitanceRate both positive, a lies between -1 and 1. At
                        // 44100 Hz with g = 0.5, no mismatch and no distortion, b is about
                        // 0.000845 and a about 0.678.
                        const float a = (capacitanceRate - b) / (b + capacitanceRate);
                        const float y = a * (outputs[c][j] + s) - inputs[c][j];
                        outputs[c][j] = y;
                        // Needs the stage's previous input, so it must come before inputs is
                        // overwritten.
                        cd[c] = y + (1.0f - a) * inputs[c][j];
                        inputs[c][j] = s;
                        s = y;
                        // Feedback enters after the second stage, so a chain of one stage has
                        // none.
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
                // Bends the oscillator exponentially while keeping 0 at 0 and 1 at 1; 0.5 becomes
                // about 0.269.
                const float shaped = (expf(2.0f * lfoValue[c]) - 1.0f) / 6.389056f; // e^2 - 1
                // For program 0, depth is 0.866 and phase 0.157, so the gain runs from about 0.979
                // at shaped 0 down to 0.249 at shaped 1.
                gain[c] = limited((1.0f + (depth - 1.0f) * phase) - shaped * (1.0f - phase) * depth);
            }
            for (int i = 0; i < block; ++i)
            {
                // x starts at 0, so the first frame uses the previous gain exactly and the new
                // gain is first reached at the start of the next block.
                const float x = static_cast<float>(i) / blockF;
                float s[2];
                for (int c = 0; c < 2; ++c)
                {
                    s[c] = in[c][i] * pan[c] + carry[c];
                    const float g = previous[c] * (1.0f - x) + gain[c] * x;
                    for (int j = 0; j < 2 * stages; ++j)
                    {
                        const float t = allpass[c][j];
                        allpass[c][j] = g * t + s[c];
                        // Uses the state just stored, not the old one; swapping these two lines
                        // would break the all-pass response.
                        s[c] = t - g * allpass[c][j];
                    }
                }
                const float l = s[0] * (1.0f - cross) + s[1] * cross;
                const float r = s[1] * (1.0f - cross) + s[0] * cross;
                // Feedback is taken after the cross-mix, so with cross above 0 each channel also
                // feeds the other.
                carry[0] = fb * l;
                carry[1] = fb * r;
                outL[i] = l;
                outR[i] = r;
            }
            // Updated only after the loop, which still interpolates from the old gains.
            previous[0] = gain[0];
            previous[1] = gain[1];
        }
        if (subtract)
            for (int i = 0; i < block; ++i)
            {
                outL[i] = -outL[i];
                outR[i] = -outR[i];
            }
    }

private:
    static float limited(float g)
    {
        // Written as a negated comparison so that NaN also ends up at the lower limit.
        if (!(g >= 1e-5f))
            return 1e-5f;
        return g < 0.99999f ? g : 0.99999f;
    }
    static float stageOffset(int j)
    {
        constexpr float first[6] = {-0.2509303f, 0.9408924f, 0.998f, -0.3486182f, -0.2762545f, -0.5215785f};
        // Stages 6 to 11 reuse the table with the sign flipped, so stage 6 gets +0.2509303. The
        // cap of 12 stages keeps the index inside the table.
        return j < 6 ? first[j] : -first[j - 6];
    }

    EffectLFO lfo;
    float capacitanceRate;
    float depth = 0.0f, fb = 0.0f, offsetAmount = 0.0f, phase = 0.0f, width = 0.0f, distortion = 0.0f;
    int stages = 0, subtract = 0, hyper = 0, analog = 0;
    bool wrap = false;
    std::vector<float> allpass[2], inputs[2], outputs[2];
    // Both models share these: previous holds the last gain in the digital one and the last sweep
    // value in the analog one.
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
        // Must follow the loop, which sets fb; the first block then turns from angle 0 at the
        // right magnitude.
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
                // The magnitude lies between 0.4 and just under 1: byte 64 gives the floor of 0.4,
                // 105 gives about 0.8, and 11 gives about -0.91 once the sign is applied.
                fb = std::max(sqrtf(std::fabs((v - 64) * 0.0156006245f)), 0.4f); // 1/64.1
                if (v < 64)
                    fb = -fb;
                break;
            case 8:
                // At most 100 samples. step() reads ring[k], so process() needs a length of at
                // least 1. k restarts because it could lie past the end of a shorter ring.
                ringL.assign(std::min(v, 100), std::complex<float>(0.0f, 0.0f));
                ringR.assign(ringL.size(), std::complex<float>(0.0f, 0.0f));
                k = 0;
                break;
            case 9: setlrcross(v); break;
            case 10: phase = (v - 64) * 0.049087387f; break; // pi/64
            default: break;
        }
    }

    void process(const float* inL, const float* inR, float* outL, float* outR)
    {
        float lfoL, lfoR;
        lfo.effectlfoout(&lfoL, &lfoR);
        const float s = depth * 6.2831855f;
        const float aL = lfoL * s + phase;
        const float aR = lfoR * s + phase;
        // A complex number of magnitude |fb| at the oscillator's angle; multiplying by it turns
        // and shrinks the ring's contents.
        const std::complex<float> cL(fb * cosf(aL), fb * sinf(aL));
        const std::complex<float> cR(fb * cosf(aR), fb * sinf(aR));
        for (int i = 0; i < block; ++i)
        {
            const float x = static_cast<float>(i) / blockF;
            const float y = 1.0f - x;
            const float sl = step(ringL, cL, previousL, x, y, gainL, inL[i]);
            const float sr = step(ringR, cR, previousR, x, y, gainR, inR[i]);
            // Advanced once both channels have used it; the two rings have equal length, so one
            // index serves both.
            k = k + 1 == static_cast<int>(ringL.size()) ? 0 : k + 1;
            outL[i] = cross * sr + (1.0f - cross) * sl;
            outR[i] = cross * sl + (1.0f - cross) * sr;
        }
        previousL = cL;
        previousR = cR;
    }

private:
    float step(std::vector<std::complex<float>>& ring, std::complex<float> c, std::complex<float> p,
               float x, float y, float gain, float in)
    {
        // Interpolates between two points on a circle in a straight line, so the magnitude never
        // exceeds the larger of the two and the ring keeps decaying.
        const std::complex<float> q(x * c.real() + y * p.real(), x * c.imag() + y * p.imag());
        const std::complex<float> e = ring[k];
        const float re = q.real() * e.real() - q.imag() * e.imag();
        const float im = q.real() * e.imag() + q.imag() * e.real();
        // Stronger feedback lets in less input, which offsets the build-up in the ring. The
        // product is formed in double and rounded to float once, and that affects the last bits.
        const double scale = 1.0 - static_cast<double>(std::fabs(fb));
        const float u = static_cast<float>(static_cast<double>(gain) * (static_cast<double>(in) * scale));
        ring[k] = std::complex<float>(re + u, im);
        // Only the real part is heard, scaled by the feedback: fb 0.8 gives a factor of about 9,
        // and -0.4 gives about -3.
        return (fb + 0.1f) * ((re + u) * 10.0f);
    }

    EffectLFO lfo;
    float fb = 0.0f, depth = 0.0f, phase = 0.0f;
    std::vector<std::complex<float>> ringL, ringR;
    std::complex<float> previousL, previousR;
    int k = 0;
};

} // namespace plain
