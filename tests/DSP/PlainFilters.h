#pragma once

// The analog filter's two-pole low-pass and high-pass as the reverb and the
// distortion use them (Q 1, one section), written plainly from their laws:
// one sample after the other, whole blocks, the cross-fade after a fast move
// as a second pass of the old weights over the new output. The production
// filters run in ranges, and two of them side by side in one pass; these are
// what that must give, bit for bit, at any sample rate. Before them, the
// whole analog filter (every type, stage count and setter) and the
// state-variable filter one sample at a time, with the stable section that
// takes the place of any two-pole law that single precision cannot make
// stable.

#include "Parameters/FilterParams.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <vector>

namespace plain {

//! One section's weights as the law gives them.
struct Weights
{
    float w0, w1, w2, r1, r2;
    int order;
};

//! The two-pole types' weights in single precision, the filter's own law.
inline Weights floatTwoPole(int type, float cs, float sn, float sq, float sg)
{
    if (type <= 4)
    {
        const float a = sn / (2.0f * sq);
        const float n = a + 1.0f;
        const float r1 = (cs + cs) / n;
        const float r2 = (a - 1.0f) / n;
        if (type == 2)
        {
            const float w1 = (1.0f - cs) / n;
            return {0.5f * w1, w1, 0.5f * w1, r1, r2, 2};
        }
        if (type == 3)
        {
            const float w0 = (0.5f * (cs + 1.0f)) / n;
            return {w0, -(cs + 1.0f) / n, w0, r1, r2, 2};
        }
        const float k = sqrtf(sq + 1.0f);
        return {(a / n) * k, 0.0f, (-a / n) * k, r1, r2, 2};
    }
    if (type == 5)
    {
        const float a = sn / (2.0f * sqrtf(sq));
        const float n = a + 1.0f;
        const float w1 = (-2.0f * cs) / n;
        return {1.0f / n, w1, 1.0f / n, -w1, (a - 1.0f) / n, 2};
    }
    if (type == 6)
    {
        const float a = sn / (sq * 6.0f);
        const float n = a / sg + 1.0f;
        const float w1 = (-2.0f * cs) / n;
        return {(a * sg + 1.0f) / n, w1, (1.0f - a * sg) / n, -w1, (a / sg - 1.0f) / n, 2};
    }
    const float b = (sqrtf(sg) / sqrtf(sq)) * sn;
    const float u = (sg + 1.0f) - (sg - 1.0f) * cs;
    const float v = (sg - 1.0f) * cs + (sg + 1.0f);
    if (type == 7)
    {
        const float n = b + v;
        return {(b + u) * sg / n, ((sg - 1.0f) - (sg + 1.0f) * cs) * 2.0f * sg / n,
                (u - b) * sg / n, ((sg + 1.0f) * cs + (sg - 1.0f)) * 2.0f / n, (b - v) / n, 2};
    }
    const float n = b + u;
    return {(b + v) * sg / n, ((sg + 1.0f) * cs + (sg - 1.0f)) * (-2.0f * sg) / n,
            (v - b) * sg / n, ((sg + 1.0f) * cs - (sg - 1.0f)) * 2.0f / n, (b - u) / n, 2};
}

//! The two-pole types' weights (2 to 8: low-pass, high-pass, band-pass,
//! notch, peak, low and high shelf) in double precision, the steps of the
//! single-precision law, rounded to float; r1 and r2 also unrounded.
inline Weights exactTwoPole(int type, double omega, double sq, double sg, double& r1, double& r2)
{
    const double cs = std::cos(omega);
    const double sn = std::sin(omega);
    double w0, w1, w2;
    if (type <= 4)
    {
        const double a = sn / (2.0 * sq);
        const double n = a + 1.0;
        r1 = (cs + cs) / n;
        r2 = (a - 1.0) / n;
        if (type == 2)
        {
            w1 = (1.0 - cs) / n;
            w0 = w2 = 0.5 * w1;
        }
        else if (type == 3)
        {
            w0 = w2 = (0.5 * (cs + 1.0)) / n;
            w1 = -(cs + 1.0) / n;
        }
        else
        {
            const double k = std::sqrt(sq + 1.0);
            w0 = (a / n) * k;
            w1 = 0.0;
            w2 = (-a / n) * k;
        }
    }
    else if (type == 5)
    {
        const double a = sn / (2.0 * std::sqrt(sq));
        const double n = a + 1.0;
        w0 = w2 = 1.0 / n;
        w1 = (-2.0 * cs) / n;
        r1 = -w1;
        r2 = (a - 1.0) / n;
    }
    else if (type == 6)
    {
        const double a = sn / (sq * 6.0);
        const double n = a / sg + 1.0;
        w0 = (a * sg + 1.0) / n;
        w1 = (-2.0 * cs) / n;
        w2 = (1.0 - a * sg) / n;
        r1 = -w1;
        r2 = (a / sg - 1.0) / n;
    }
    else
    {
        const double b = (std::sqrt(sg) / std::sqrt(sq)) * sn;
        const double u = (sg + 1.0) - (sg - 1.0) * cs;
        const double v = (sg - 1.0) * cs + (sg + 1.0);
        const double n = type == 7 ? b + v : b + u;
        if (type == 7)
        {
            w0 = (b + u) * sg / n;
            w1 = ((sg - 1.0) - (sg + 1.0) * cs) * 2.0 * sg / n;
            w2 = (u - b) * sg / n;
            r1 = ((sg + 1.0) * cs + (sg - 1.0)) * 2.0 / n;
            r2 = (b - v) / n;
        }
        else
        {
            w0 = (b + v) * sg / n;
            w1 = ((sg + 1.0) * cs + (sg - 1.0)) * (-2.0 * sg) / n;
            w2 = (v - b) * sg / n;
            r1 = ((sg + 1.0) * cs - (sg - 1.0)) * 2.0 / n;
            r2 = (b - u) / n;
        }
    }
    return {static_cast<float>(w0), static_cast<float>(w1), static_cast<float>(w2),
            static_cast<float>(r1), static_cast<float>(r2), 2};
}

//! The denominator 1 - r1/z - r2/z^2 at z = 1 and z = -1, and 1 - |r2|: by
//! the Jury test both poles lie strictly inside the unit circle exactly when
//! all three are positive.
struct Jury
{
    Jury(double r1, double r2) : atOne(1.0 - r1 - r2), atMinusOne(1.0 + r1 - r2), radius(1.0 - std::fabs(r2)) {}
    bool stable() const { return atOne > 0.0 && atMinusOne > 0.0 && radius > 0.0; }
    double atOne, atMinusOne, radius;
};

//! Rounded within a factor of 2 of the exact value, and positive.
inline bool withinTwice(double exact, double rounded)
{
    return rounded > 0.0 && rounded >= exact / 2.0 && rounded <= exact * 2.0;
}

//! The section that replaces a two-pole law whose float weights are not
//! strictly stable: the law in double at the same angular frequency, then at
//! 2^(k/16) times its distance from the nearer end of the band (0 or pi), for
//! k = 1, 2, ..., until the rounded weights' Jury values each lie within a
//! factor of 2 of the exact ones. Past the middle of the band, the law at the
//! frequency itself with r2, then r1, drawn just inside the stable region.
inline Weights stableTwoPole(int type, float fw, unsigned rateHz, float sq, float sg)
{
    const double omega = 2.0 * M_PI * fw / rateHz;
    const bool low = omega < M_PI / 2.0;
    const double distance = low ? omega : M_PI - omega;
    for (int k = 0; distance * std::exp2(k / 16.0) <= M_PI / 2.0; ++k)
    {
        const double d = distance * std::exp2(k / 16.0);
        double r1, r2;
        const Weights w = exactTwoPole(type, low ? d : M_PI - d, sq, sg, r1, r2);
        const Jury exact(r1, r2), got(w.r1, w.r2);
        if (withinTwice(exact.atOne, got.atOne) && withinTwice(exact.atMinusOne, got.atMinusOne)
            && withinTwice(exact.radius, got.radius))
            return w;
    }
    double r1, r2;
    Weights w = exactTwoPole(type, omega, sq, sg, r1, r2);
    if (std::fabs(w.r2) >= 1.0f)
        w.r2 = w.r2 < 0.0f ? -0x1.fffffep-1f : 0x1.fffffep-1f;
    while (!Jury(w.r1, w.r2).stable())
        w.r1 = nextafterf(w.r1, 0.0f);
    return w;
}

//! Whether the single-precision law's section stands: its cosine is not 1
//! or -1 (which makes 1 or -1 a root of its denominator) and its poles lie
//! strictly inside the unit circle.
inline bool twoPoleStands(float cs, float r1, float r2)
{
    return std::fabs(cs) != 1.0f && Jury(r1, r2).stable();
}


//! The coefficient law as the filter's definition writes it, step by step in
//! single precision, and whether it stands: a section with a pole on or
//! outside the unit circle, or whose cosine rounds to 1 or -1 (which makes 1
//! or -1 a root of its denominator), gives way to the nearest stable one.
struct SingleLaw
{
    Weights weights;
    bool stands;
    int type;         //!< 0..8
    float fw, sq, sg; //!< what a replacement is computed from
};

//! Type, frequency (already clamped), Q, stage count, gain ratio, sample rate in Hz.
inline SingleLaw singleLaw(int type, float freq, float q, int stages, float gain, unsigned rateHz)
{
    const float srate = static_cast<float>(rateHz);
    float sq = q >= 0.0f ? q : 0.0f;
    float sg = gain;
    if (stages > 0)
    {
        const float p = 1.0f / static_cast<float>(stages + 1);
        if (sq > 1.0f)
            sq = powf(sq, p);
        sg = powf(gain, p);
    }
    if (type < 0 || type > 8)
        type = 0;

    const float limit = srate * 0.5f - 500.0f;
    const bool above = freq > limit;
    const float fw = freq < limit ? freq : limit;
    const float omega = fw < 0.1f ? 0.62831855f / srate : 6.2831855f * fw / srate;
    const float cs = cosf(omega);
    const float sn = sinf(omega);

    if (type <= 1)
    {
        const float t = above ? 0.0f : expf(-omega);
        const Weights w = type == 0 ? Weights{1.0f - t, 0.0f, 0.0f, t, 0.0f, 1}
                                    : Weights{0.5f * (1.0f + t), (1.0f + t) * (-0.5f), 0.0f, t, 0.0f, 1};
        return {w, t < 1.0f, type, fw, sq, sg};
    }
    if (above)
    {
        const float pass = type == 3 || type == 4 ? 0.0f : type == 7 ? sg : 1.0f;
        return {{pass, 0.0f, 0.0f, 0.0f, 0.0f, 2}, true, type, fw, sq, sg};
    }
    const Weights w = floatTwoPole(type, cs, sn, sq, sg);
    const bool mendable = std::isfinite(w.r1) && std::isfinite(w.r2); // a Q of 0 gives NaN
    return {w, !mendable || twoPoleStands(cs, w.r1, w.r2), type, fw, sq, sg};
}

//! The law the filter follows: the single-precision law where it stands,
//! else the nearest stable section (for one pole at 1, the largest float
//! below 1).
inline Weights analogLaw(int type, float freq, float q, int stages, float gain, unsigned rateHz)
{
    const SingleLaw law = singleLaw(type, freq, q, stages, gain, rateHz);
    if (law.stands)
        return law.weights;
    if (law.type <= 1)
    {
        const float t = 0x1.fffffep-1f;
        return law.type == 0 ? Weights{1.0f - t, 0.0f, 0.0f, t, 0.0f, 1}
                             : Weights{0.5f * (1.0f + t), (1.0f + t) * (-0.5f), 0.0f, t, 0.0f, 1};
    }
    return stableTwoPole(law.type, law.fw, rateHz, law.sq, law.sg);
}

struct History
{
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
};

//! One section of either order over one sample.
inline float analogSection(History& h, const Weights& c, float x)
{
    if (c.order == 1)
    {
        const float y = (c.w1 * h.x1 + c.w0 * x) + c.r1 * h.y1;
        h.x1 = x;
        h.y1 = y;
        return y;
    }
    const float y = c.w0 * x + c.w1 * h.x1 + c.w2 * h.x2 + c.r1 * h.y1 + c.r2 * h.y2;
    h = {x, h.x1, y, h.y1};
    return y;
}

//! The whole analog filter, one sample at a time: the law above, the
//! cascade, the fast-move rule with its first-time exception, and the
//! cross-fade of the previous weights and histories over the new output.
class Analog
{
public:
    Analog(int type_, float freq_, float q_, int stages_, unsigned rateHz_, int frames)
        : type(type_), stages(std::min(stages_, 5)), freq(freq_), q(q_), rateHz(rateHz_),
          limitHz(static_cast<float>(rateHz_) * 0.5f - 500.0f), n(frames)
    {
        setfreq(freq_);
        first = true;
    }

    void setfreq(float f)
    {
        if (!(f >= 0.1f))
            f = 0.1f;
        const float ratio = freq / f < 1.0f ? 1.0f / (freq / f) : freq / f;
        prevAbove = above;
        above = f > limitHz;
        if (ratio > 3.0f || above != prevAbove)
        {
            prev = cur;
            std::copy(std::begin(hist), std::end(hist), std::begin(prevHist));
            if (!first)
                fade = true;
        }
        freq = f;
        compute();
        first = false;
    }
    void setq(float q_)
    {
        q = q_;
        compute();
    }
    void setfreq_and_q(float f, float q_)
    {
        q = q_;
        setfreq(f);
    }
    void setgain(float dB)
    {
        gain = expf(dB * 0.115129255f); // ln 10 / 20
        compute();
    }
    void settype(int t)
    {
        type = t;
        compute();
    }
    void setstages(int s)
    {
        s = std::clamp(s, 0, 4);
        if (s == stages)
            return;
        stages = s;
        cleanup();
        compute();
    }
    void cleanup()
    {
        std::fill(std::begin(hist), std::end(hist), History());
        std::fill(std::begin(prevHist), std::end(prevHist), History());
        fade = false;
    }

    void beginBlock(const float*, bool) {}
    //! Block sample j of input x.
    float step(float x, int j)
    {
        float v = x;
        for (int i = 0; i <= stages; ++i)
            v = analogSection(hist[i], cur, v);
        if (fade)
        {
            float w = v;
            for (int i = 0; i <= stages; ++i)
                w = analogSection(prevHist[i], prev, w);
            const float a = static_cast<float>(j) / static_cast<float>(n);
            v = a * v + (1.0f - a) * w;
        }
        return v * outgain;
    }
    void endBlock() { fade = false; }

    float outgain = 1.0f;

private:
    void compute()
    {
        if (!(q >= 0.0f))
            q = 0.0f;
        if (type < 0 || type > 8)
            type = 0;
        cur = analogLaw(type, freq, q, stages, gain, rateHz);
    }

    int type;
    int stages;
    float freq;
    float q;
    unsigned rateHz;
    float limitHz;
    float gain = 1.0f;
    int n;
    Weights cur{0, 0, 0, 0, 0, 1};
    Weights prev{0, 0, 0, 0, 0, 1};
    History hist[6];
    History prevHist[6];
    bool fade = false;
    bool first = false;
    bool above = false;
    bool prevAbove = false;
};

struct SvParams
{
    float f, d, droot;
};

//! The parameter law in single precision: frequency factor, damping (shared
//! out over the sections) and its root.
inline SvParams svLaw(float freq, float q, int stages, float srate)
{
    float f = (freq / srate) * 4.0f;
    if (!(f < 0.99999f))
        f = 0.99999f;
    const float d = powf(1.0f - atanf(sqrtf(q)) * 0.63661975f, // 2/pi
                         1.0f / static_cast<float>(stages + 1));
    return {f, d, sqrtf(d)};
}

struct SvState
{
    float low = 0.0f, high = 0.0f, band = 0.0f, notch = 0.0f;
};

//! One state-variable section over one sample, giving output type.
inline float svSection(SvState& s, const SvParams& p, int type, float x)
{
    s.low = s.low + p.f * s.band;
    s.high = (p.droot * x - s.low) - p.d * s.band;
    s.band = p.f * s.high + s.band;
    s.notch = s.high + s.low;
    const float out[4] = {s.low, s.high, s.band, s.notch};
    return out[type];
}


//! The whole filter, one sample at a time. A faded block runs the previous
//! parameters over the new output, and the sections go on from that second
//! pass. The second pass starts from the states the first pass leaves at the
//! block's end when the block comes whole, from those at its start when it
//! comes in ranges. An invalid type leaves blocks, states and a pending fade
//! as they are.
class StateVariable
{
public:
    StateVariable(int type_, float freq_, float q_, int stages_, unsigned rateHz_, int frames)
        : type(type_), stages(std::min(stages_, 5)), freq(freq_), q(q_), rate(static_cast<float>(rateHz_)),
          limitHz(rate * 0.5f - 500.0f), n(frames)
    {
        setfreq(freq_);
    }

    void setfreq(float f)
    {
        if (!(f >= 0.1f))
            f = 0.1f;
        const float ratio = freq / f < 1.0f ? 1.0f / (freq / f) : freq / f;
        prevAbove = above;
        above = f > limitHz;
        if (ratio > 3.0f || above != prevAbove)
        {
            if (!first)
                fade = true;
            prev = cur;
        }
        freq = f;
        cur = svLaw(freq, q, stages, rate);
        first = false;
    }
    void setfreq_and_q(float f, float q_)
    {
        q = q_;
        setfreq(f);
    }
    void setq(float q_)
    {
        q = q_;
        cur = svLaw(freq, q, stages, rate);
    }
    void settype(int t) { type = t; }
    void setgain(float) {} // the gain takes no part
    void setstages(int s)
    {
        stages = std::clamp(s, 0, 4);
        cleanup();
        cur = svLaw(freq, q, stages, rate);
    }
    void cleanup()
    {
        std::fill(std::begin(st), std::end(st), SvState());
        above = prevAbove = false;
    }

    void beginBlock(const float* in, bool whole)
    {
        if (!fade)
            return;
        std::copy(std::begin(st), std::end(st), std::begin(second));
        if (!whole || !validType(type))
            return;
        for (int j = 0; j < n; ++j)
        {
            float v = in[j];
            for (int i = 0; i <= stages; ++i)
                v = svSection(second[i], cur, type, v);
        }
    }
    float step(float x, int j)
    {
        if (!validType(type))
            return x;
        float v = x;
        for (int i = 0; i <= stages; ++i)
            v = svSection(st[i], cur, type, v);
        if (fade)
        {
            float w = v;
            for (int i = 0; i <= stages; ++i)
                w = svSection(second[i], prev, type, w);
            const float a = static_cast<float>(j) / static_cast<float>(n);
            v = a * v + (1.0f - a) * w;
        }
        return v * outgain;
    }
    void endBlock()
    {
        if (!validType(type) || !fade)
            return;
        std::copy(std::begin(second), std::end(second), std::begin(st));
        fade = false;
    }

    static bool validType(int t) { return t >= 0 && t <= 3; }

    float outgain = 1.0f;

private:
    int type;
    int stages;
    float freq;
    float q;
    float rate;
    float limitHz;
    int n;
    SvParams cur{0, 0, 0};
    SvParams prev{0, 0, 0};
    SvState st[6];
    SvState second[6];
    bool fade = false;
    bool first = true;
    bool above = false;
    bool prevAbove = false;
};

//! The formant filter one sample at a time: a bank of analog band-passes
//! whose frequencies, amplitudes and Q glide towards the blend of two
//! neighbouring vowels of the record's sequence, at the position that the
//! set frequency takes; the sum of the band-passes, each weighted by its
//! amplitude, ramped across a block where that moved.
class Formant
{
public:
    static constexpr int maxFormants = 12;
    static constexpr int maxSequence = 8;

    Formant(const FilterParams& p, unsigned rateHz, int frames)
        : count(std::min<int>(p.Pnumformants, maxFormants)), n(frames)
    {
        for (int i = 0; i < count; ++i)
        {
            bands.emplace_back(4, 1000.0f, 10.0f, p.Pstages, rateHz, frames);
            bands.back().cleanup();
            current.push_back({1000.0f, 1.0f, 2.0f});
        }
        for (int v = 0; v < 6; ++v)
            for (int i = 0; i < count; ++i)
            {
                const FilterParams::Formant& f = p.Pvowels[v].Pformants[i];
                vowels[v].push_back({p.getformantfreq(f.freq), p.getformantamp(f.amp), p.getformantq(f.q)});
            }
        previousAmp.assign(maxFormants, 1.0f);
        rampFrom.assign(maxFormants, 1.0f);
        ramping.assign(maxFormants, false);
        slowness = powf(1.0f - p.Pformantslowness / 128.0f, 3.0f);
        const int size = p.Psequencesize == 0 ? 1 : std::min<int>(p.Psequencesize, maxSequence);
        for (int i = 0; i < size; ++i)
            sequence.push_back(p.Pvowelsequence[i]);
        clearness = exp10f(static_cast<float>(p.Pvowelclearness - 32) * 0.020833334f); // 1/48
        stretch = powf(0.1f, static_cast<float>(p.Psequencestretch - 32) * 0.020833334f);
        if (p.Psequencereversed)
            stretch = -stretch;
        outgain = expf(p.getgain() * 0.115129255f); // ln 10 / 20
        qFactor = previousQFactor = p.getq();
    }

    void setfreq_and_q(float hz, float q)
    {
        qFactor = q;
        setpos(hz);
    }

    void setpos(float hz)
    {
        float pos = logf(hz) / 0.6931472f - 9.965784f; // ln 2, log2 1000
        if (!std::isfinite(pos))
            pos = previousPos;
        smoothedPos = first ? pos : slowness * pos + (1.0f - slowness) * smoothedPos;
        // None of the three moved by 0.001 or more.
        if (!(std::fabs(previousPos - pos) >= 0.001f || std::fabs(smoothedPos - pos) >= 0.001f
              || std::fabs(qFactor - previousQFactor) >= 0.001f))
        {
            first = false;
            return;
        }
        previousPos = pos;
        float x = pos * stretch;
        x -= floorf(x);
        const int size = static_cast<int>(sequence.size());
        const float sizeF = static_cast<float>(size);
        int k2 = static_cast<int>(lrintf(sizeF * x - 0.5f));
        int k1 = k2 <= 0 ? k2 - 1 + size : k2 - 1;
        if (k2 >= size)
            k2 = 0;
        float y = sizeF * x;
        y -= floorf(y);
        const float w = (atanf((y * 2.0f - 1.0f) * clearness) / atanf(clearness) + 1.0f) * 0.5f;
        const std::vector<Vowel>& a = vowels[sequence[k1]];
        const std::vector<Vowel>& b = vowels[sequence[k2]];
        for (int i = 0; i < count; ++i)
        {
            const Vowel target = {b[i].freq * w + a[i].freq * (1.0f - w), b[i].amp * w + a[i].amp * (1.0f - w),
                                  b[i].q * w + a[i].q * (1.0f - w)};
            Vowel& c = current[i];
            if (first)
            {
                c = target;
                previousAmp[i] = c.amp;
            }
            else
                c = {target.freq * slowness + (1.0f - slowness) * c.freq,
                     target.amp * slowness + (1.0f - slowness) * c.amp,
                     target.q * slowness + (1.0f - slowness) * c.q};
            bands[i].setfreq_and_q(c.freq, c.q * qFactor);
        }
        first = false;
        previousQFactor = qFactor;
    }

    //! A formant ramps across the block when its amplitude moved by more than
    //! a ten-thousandth (relative, in double) since the last block.
    void beginBlock(const float*, bool)
    {
        for (int i = 0; i < count; ++i)
        {
            const float a = current[i].amp;
            const float o = previousAmp[i];
            ramping[i] = 2.0 * std::fabs(a - o) / std::fabs(a + 1e-10f + o) > static_cast<double>(0.0001f);
            rampFrom[i] = o;
            previousAmp[i] = a;
        }
    }
    float step(float x, int j)
    {
        const float t = x * outgain;
        float sum = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            const float y = bands[i].step(t, j);
            const float a = current[i].amp;
            const float o = rampFrom[i];
            sum = ramping[i] ? (static_cast<float>(j) * (a - o) / static_cast<float>(n) + o) * y + sum : a * y + sum;
        }
        return sum;
    }
    void endBlock()
    {
        for (Analog& b : bands)
            b.endBlock();
    }

private:
    struct Vowel
    {
        float freq, amp, q;
    };

    int count;
    int n;
    std::vector<Analog> bands;
    std::vector<Vowel> vowels[6];
    std::vector<Vowel> current;
    std::vector<float> previousAmp, rampFrom;
    std::vector<bool> ramping;
    std::vector<int> sequence;
    float slowness, clearness, stretch, outgain;
    float qFactor, previousQFactor;
    float previousPos = -1.0f;
    float smoothedPos = 0.0f;
    bool first = true;
};

//! The filter the factory builds from a record, one sample at a time: the
//! formant filter for category 1, the state-variable filter for 2 (its
//! output gain the record's, rooted when above 1), the analog filter
//! otherwise (the record's gain in the peak's and the shelves' weights, else
//! on the output), all starting at 1000 Hz with the record's Q.
class Generated
{
public:
    Generated(const FilterParams& p, unsigned rateHz, int frames)
    {
        const float gain = expf(p.getgain() * 0.115129255f); // ln 10 / 20
        if (p.Pcategory == 1)
            formant = std::make_unique<Formant>(p, rateHz, frames);
        else if (p.Pcategory == 2)
        {
            sv = std::make_unique<StateVariable>(p.Ptype, 1000.0f, p.getq(), p.Pstages, rateHz, frames);
            sv->outgain = gain > 1.0f ? sqrtf(gain) : gain;
        }
        else
        {
            analog = std::make_unique<Analog>(p.Ptype, 1000.0f, p.getq(), p.Pstages, rateHz, frames);
            if (p.Ptype >= 6 && p.Ptype <= 8)
                analog->setgain(p.getgain());
            else
                analog->outgain = gain;
        }
    }

    void setfreq_and_q(float hz, float q)
    {
        if (formant)
            formant->setfreq_and_q(hz, q);
        else if (sv)
            sv->setfreq_and_q(hz, q);
        else
            analog->setfreq_and_q(hz, q);
    }
    //! The block's input, and whether the filter gets it in one piece.
    void beginBlock(const float* in, bool whole)
    {
        if (formant)
            formant->beginBlock(in, whole);
        else if (sv)
            sv->beginBlock(in, whole);
        else
            analog->beginBlock(in, whole);
    }
    float step(float x, int j) { return formant ? formant->step(x, j) : sv ? sv->step(x, j) : analog->step(x, j); }
    void endBlock()
    {
        if (formant)
            formant->endBlock();
        else if (sv)
            sv->endBlock();
        else
            analog->endBlock();
    }

private:
    std::unique_ptr<Analog> analog;
    std::unique_ptr<StateVariable> sv;
    std::unique_ptr<Formant> formant;
};

class TwoPole
{
public:
    static constexpr int lowpass = 2;
    static constexpr int highpass = 3;

    //! Built as the analog filter is: its first frequency step runs as a
    //! later one would (a request above the limit fades the first block in
    //! from all-zero weights), the one after it never fades.
    TwoPole(int type_, float hz, unsigned rateHz_, int blockFrames)
        : type(type_), rateHz(rateHz_), rate(static_cast<float>(rateHz_)), block(blockFrames), freq(hz)
    {
        setfreq(hz);
        first = true;
    }

    void setfreq(float hz)
    {
        if (!(hz >= 0.1f))
            hz = 0.1f;
        float ratio = freq / hz;
        if (ratio < 1.0f)
            ratio = 1.0f / ratio;
        const bool wasAbove = above;
        above = hz > limit();
        if (ratio > 3.0f || above != wasAbove)
        {
            old = now;
            oldHistory = history;
            if (!first)
                fade = true;
        }
        freq = hz;
        now = weights();
        first = false;
    }

    void cleanup()
    {
        history = oldHistory = History();
        fade = false;
    }

    //! One whole block in place.
    void process(float* x)
    {
        for (int j = 0; j < block; ++j)
        {
            float y = section(history, now, x[j]);
            if (fade)
            {
                const float w = section(oldHistory, old, y);
                const float a = static_cast<float>(j) / static_cast<float>(block);
                y = a * y + (1.0f - a) * w;
            }
            x[j] = y * outgain;
        }
        fade = false;
    }

    bool fading() const { return fade; }

    float outgain = 1.0f;

private:
    struct Weights
    {
        float w0 = 0.0f, w1 = 0.0f, w2 = 0.0f, r1 = 0.0f, r2 = 0.0f;
    };
    struct History
    {
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };

    float limit() const { return rate * 0.5f - 500.0f; }

    //! The two-pole weights at Q 1; above the limit the low-pass passes and
    //! the high-pass is silent. A section single precision leaves unstable
    //! gives way to the stable one.
    Weights weights() const
    {
        Weights c;
        if (above)
        {
            c.w0 = type == lowpass ? 1.0f : 0.0f;
            return c;
        }
        const float q = 1.0f;
        const float fw = freq < limit() ? freq : limit();
        const float omega = fw < 0.1f ? 0.62831855f / rate : 6.2831855f * fw / rate; // 2 pi
        const float cs = cosf(omega);
        const float sn = sinf(omega);
        const float alpha = sn / (2.0f * q);
        const float n = alpha + 1.0f;
        if (type == lowpass)
        {
            c.w1 = (1.0f - cs) / n;
            c.w0 = 0.5f * c.w1;
            c.w2 = 0.5f * c.w1;
        }
        else
        {
            c.w0 = (0.5f * (cs + 1.0f)) / n;
            c.w1 = -(cs + 1.0f) / n;
            c.w2 = c.w0;
        }
        c.r1 = (cs + cs) / n;
        c.r2 = (alpha - 1.0f) / n;
        if (!twoPoleStands(cs, c.r1, c.r2))
        {
            const plain::Weights s = stableTwoPole(type, fw, rateHz, q, 1.0f);
            c = {s.w0, s.w1, s.w2, s.r1, s.r2};
        }
        return c;
    }

    static float section(History& h, const Weights& c, float x)
    {
        const float y = c.w0 * x + c.w1 * h.x1 + c.w2 * h.x2 + c.r1 * h.y1 + c.r2 * h.y2;
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        return y;
    }

    int type;
    unsigned rateHz;
    float rate;
    int block;
    float freq;
    Weights now, old;
    History history, oldHistory;
    bool fade = false;
    bool first = false;
    bool above = false;
};

} // namespace plain
