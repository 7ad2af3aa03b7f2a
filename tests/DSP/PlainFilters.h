#pragma once

// The analog filter's two-pole low-pass and high-pass as the reverb and the
// distortion use them (Q 1, one section), written plainly from their laws:
// one sample after the other, whole blocks, the cross-fade after a fast move
// as a second pass of the old weights over the new output. The production
// filters run in ranges, and two of them side by side in one pass; these are
// what that must give, bit for bit, at any sample rate.

#include <cmath>

namespace plain {

class TwoPole
{
public:
    static constexpr int lowpass = 2;
    static constexpr int highpass = 3;

    //! Built as the analog filter is: its first frequency step runs as a
    //! later one would (a request above the limit fades the first block in
    //! from all-zero weights), the one after it never fades.
    TwoPole(int type_, float hz, unsigned rateHz, int blockFrames)
        : type(type_), rate(static_cast<float>(rateHz)), block(blockFrames), freq(hz)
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
    //! the high-pass is silent.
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
