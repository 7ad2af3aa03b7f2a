#pragma once

// The analog filter's two-pole low-pass and high-pass as the reverb and the
// distortion use them (Q 1, one section), written plainly from their laws:
// one sample after the other, whole blocks, the cross-fade after a fast move
// as a second pass of the old weights over the new output. The production
// filters run in ranges, and two of them side by side in one pass; these are
// what that must give, bit for bit, at any sample rate. With them, the
// stable section that takes the place of any two-pole law that single
// precision cannot make stable.

#include <cmath>

namespace plain {

//! One two-pole section's weights: y = w0 x + w1 x1 + w2 x2 + r1 y1 + r2 y2.
struct Section
{
    float w0, w1, w2, r1, r2;
};

//! The two-pole types' weights (2 to 8: low-pass, high-pass, band-pass,
//! notch, peak, low and high shelf) in double precision, the steps of the
//! single-precision law, rounded to float; r1 and r2 also unrounded.
inline Section exactTwoPole(int type, double omega, double sq, double sg, double& r1, double& r2)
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
            static_cast<float>(r1), static_cast<float>(r2)};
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
inline Section stableTwoPole(int type, float fw, unsigned rateHz, float sq, float sg)
{
    const double omega = 2.0 * M_PI * fw / rateHz;
    const bool low = omega < M_PI / 2.0;
    const double distance = low ? omega : M_PI - omega;
    for (int k = 0; distance * std::exp2(k / 16.0) <= M_PI / 2.0; ++k)
    {
        const double d = distance * std::exp2(k / 16.0);
        double r1, r2;
        const Section w = exactTwoPole(type, low ? d : M_PI - d, sq, sg, r1, r2);
        const Jury exact(r1, r2), got(w.r1, w.r2);
        if (withinTwice(exact.atOne, got.atOne) && withinTwice(exact.atMinusOne, got.atMinusOne)
            && withinTwice(exact.radius, got.radius))
            return w;
    }
    double r1, r2;
    Section w = exactTwoPole(type, omega, sq, sg, r1, r2);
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
            const Section s = stableTwoPole(type, fw, rateHz, q, 1.0f);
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
