/*
 * Filters blocks of samples in place through a cascade of identical one-pole or two-pole sections.
 * The setters store a value and rerun computefiltercoefs, so coeff and order already match the
 * settings when filteroutrange reads them. Only setfreq also saves the outgoing coefficients,
 * order and histories when the move is fast, and filteroutrange then runs that saved set for one
 * block as the old side of a cross-fade. Histories carry over from block to block until cleanup or
 * a new stage count clears them.
 */
#include "DSP/AnalogFilter.h"

#include <cmath>

namespace {

constexpr AnalogFilter::Coeff silentCoeff = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr AnalogFilter::fstage silentStage = {0.0f, 0.0f, 0.0f, 0.0f};

} // namespace

AnalogFilter::AnalogFilter(unsigned char Ftype, float Ffreq, float Fq, unsigned char Fstages,
                           unsigned int srate, int bufsize)
    : Filter(srate, bufsize), coeff(silentCoeff), prevCoeff(silentCoeff), type(Ftype),
      stages(Fstages < maxStages ? Fstages : maxStages), freq(Ffreq), q(Fq), gain(1.0f),
      order(2), prevOrder(2), crossfadePending(false), firstTime(false), aboveLimit(false),
      prevAboveLimit(false)
{
    for (int i = 0; i <= maxStages; ++i)
        history[i] = prevHistory[i] = silentStage;
    setfreq(Ffreq);
    // Raised only after the setfreq above, which lowers the flag as it ends. The owner's first
    // setfreq then takes effect without a fade from the constructor's frequency.
    firstTime = true;
    coeff.r0 = 0.0f;
    outgain = 1.0f;
}

void AnalogFilter::cleanup()
{
    for (int i = 0; i <= maxStages; ++i)
        history[i] = prevHistory[i] = silentStage;
    crossfadePending = false;
}

// Derives coeff and order from the stored settings, and writes a corrected q or type back.
// Histories stay untouched, so running sections continue from their last samples with the new
// weights.
void AnalogFilter::computefiltercoefs()
{
    float sq = q; // the Q of one section
    float sg = gain;
    // The negated comparison also catches NaN, which a plain q < 0 test would let through.
    if (!(q >= 0.0f))
        q = sq = 0.0f;
    if (stages > 0)
    {
        // The cascade as a whole keeps the requested Q (when above 1) and gain.
        const float p = 1.0f / static_cast<float>(stages + 1);
        // With stages 1 and q 4, each of the two sections gets 4^(1/2) = 2. A q of 1 or less goes
        // to every section unchanged.
        if (sq > 1.0f)
            sq = powf(q, p);
        sg = powf(gain, p);
    }

    if (type < 0 || type >= typeCount)
        type = 0;

    const float limit = nyquistLimit();
    const bool above = freq > limit;
    const float fw = std::min(limit, freq);
    // Only a sample rate of about 1 kHz or less brings the limit below 0.1 Hz.
    const float omega = fw < 0.1f ? 0.62831855f / samplerate_f   // 2 pi 0.1
                                  : 6.2831855f * fw / samplerate_f; // 2 pi
    const float cs = cosf(omega);
    const float sn = sinf(omega);

    Coeff& c = coeff;
    if (type <= 1)
    {
        order = 1;
        const float t = above ? 0.0f
                              : expf((fw < 0.1f ? -0.62831855f : -6.2831855f * fw) / samplerate_f);
        if (type == 0)
        {
            // The gain at 0 Hz is w0 / (1 - r1) = (1 - t) / (1 - t) = 1.
            c.w0 = 1.0f - t;
            c.w1 = 0.0f;
        }
        else
        {
            // w0 + w1 = 0 removes a constant input, while at half the sample rate the gain is (w0
            // - w1) / (1 + t) = 1.
            c.w0 = 0.5f * (1.0f + t);
            c.w1 = (1.0f + t) * (-0.5f);
        }
        // The one-pole loop skips w2 and r2, but H reads them for either order, so values left
        // over from a two-pole type would falsify its result.
        c.w2 = 0.0f;
        c.r1 = t;
        c.r2 = 0.0f;
        return;
    }

    order = 2;
    if (above)
    {
        // Fixed sections: the pass-band of each type, or silence where the
        // limit lies in its stop-band.
        c.w0 = type == 3 || type == 4 ? 0.0f : type == 7 ? sg : 1.0f;
        c.w1 = c.w2 = c.r1 = c.r2 = 0.0f;
        return;
    }

    switch (type)
    {
    case 2: // low-pass
    {
        const float alpha = sn / (2.0f * sq);
        const float n = alpha + 1.0f;
        // The three input weights add up to 2 (1 - cs) / n, and so does 1 - r1 - r2: a constant
        // passes at gain 1.
        c.w1 = (1.0f - cs) / n;
        c.w0 = 0.5f * c.w1;
        c.w2 = 0.5f * c.w1;
        c.r1 = (cs + cs) / n;
        c.r2 = (alpha - 1.0f) / n;
        break;
    }
    case 3: // high-pass
    {
        const float alpha = sn / (2.0f * sq);
        const float n = alpha + 1.0f;
        c.w0 = (0.5f * (cs + 1.0f)) / n;
        // Cancels w0 + w2 exactly in the formula, so a constant input yields nothing.
        c.w1 = -(cs + 1.0f) / n;
        c.w2 = c.w0;
        c.r1 = (cs + cs) / n;
        c.r2 = (alpha - 1.0f) / n;
        break;
    }
    case 4: // band-pass
    {
        const float alpha = sn / (2.0f * sq);
        const float n = alpha + 1.0f;
        // Without k the gain at the centre frequency would be 1. With it the gain is sqrt(sq + 1),
        // so a section with sq 3 reaches 2.
        const float k = sqrtf(sq + 1.0f);
        c.w0 = (alpha / n) * k;
        c.w1 = 0.0f;
        c.w2 = (-alpha / n) * k;
        c.r1 = (cs + cs) / n;
        c.r2 = (alpha - 1.0f) / n;
        break;
    }
    case 5: // notch: the Q enters through its root
    {
        const float alpha = sn / (2.0f * sqrtf(sq));
        const float n = alpha + 1.0f;
        c.w0 = 1.0f / n;
        // The ratio w1 / w0 = -2 cs places the zeros on the unit circle at omega, so that
        // frequency is cancelled whatever the Q.
        c.w1 = (-2.0f * cs) / n;
        c.w2 = 1.0f / n;
        c.r1 = -c.w1;
        c.r2 = (alpha - 1.0f) / n;
        break;
    }
    case 6: // peak: a third of the bandwidth the other band types get
    {
        const float alpha = sn / (sq * 6.0f);
        // sg multiplies alpha in the input weights and divides it in the output weights, so ratios
        // 2 and 0.5 give reciprocal curves, and 1 passes the signal unchanged.
        const float n = alpha / sg + 1.0f;
        c.w0 = (alpha * sg + 1.0f) / n;
        c.w1 = (-2.0f * cs) / n;
        c.w2 = (1.0f - alpha * sg) / n;
        c.r1 = -c.w1;
        c.r2 = (alpha / sg - 1.0f) / n;
        break;
    }
    case 7: // low shelf
    case 8: // high shelf
    {
        const float beta = (sqrtf(sg) / sqrtf(sq)) * sn;
        // u and v trade places between the two shelves. At sg 1 both equal 2 and the input and
        // output weights cancel, leaving a flat response.
        const float u = (sg + 1.0f) - (sg - 1.0f) * cs;
        const float v = (sg - 1.0f) * cs + (sg + 1.0f);
        if (type == 7)
        {
            const float n = beta + v;
            c.w0 = (beta + u) * sg / n;
            c.w1 = ((sg - 1.0f) - (sg + 1.0f) * cs) * 2.0f * sg / n;
            c.w2 = (u - beta) * sg / n;
            c.r1 = ((sg + 1.0f) * cs + (sg - 1.0f)) * 2.0f / n;
            c.r2 = (beta - v) / n;
        }
        else
        {
            const float n = beta + u;
            c.w0 = (beta + v) * sg / n;
            c.w1 = ((sg + 1.0f) * cs + (sg - 1.0f)) * (-2.0f * sg) / n;
            c.w2 = (v - beta) * sg / n;
            c.r1 = ((sg + 1.0f) * cs - (sg - 1.0f)) * 2.0f / n;
            c.r2 = (beta - u) / n;
        }
        break;
    }
    }
}

void AnalogFilter::setfreq(float frequency)
{
    // fastmove may raise frequency to 0.1, and it updates the limit flags even when it returns
    // false. The snapshot has to come before computefiltercoefs, which overwrites coeff and order.
    if (fastmove(freq, frequency, aboveLimit, prevAboveLimit))
    {
        // A type change may still come before the faded block: the old set
        // keeps its own order (a two-pole set run as one pole diverges).
        prevCoeff = coeff;
        prevOrder = order;
        for (int i = 0; i <= maxStages; ++i)
            prevHistory[i] = history[i];
        if (!firstTime)
            crossfadePending = true;
    }
    freq = frequency;
    computefiltercoefs();
    firstTime = false;
}

void AnalogFilter::setfreq_and_q(float frequency, float q_)
{
    // Storing q first lets setfreq compute the coefficients once for both values. A snapshot taken
    // there still holds the old Q, because coeff has not been recomputed yet.
    q = q_;
    setfreq(frequency);
}

void AnalogFilter::setq(float q_)
{
    q = q_;
    computefiltercoefs();
}

void AnalogFilter::setgain(float dBgain)
{
    gain = dBtoRatio(dBgain);
    computefiltercoefs();
}

void AnalogFilter::settype(int type_)
{
    type = type_;
    computefiltercoefs();
}

void AnalogFilter::setstages(int stages_)
{
    // A filter built with 5 stages and asked for 5 here drops to 4, and is therefore cleared as
    // well.
    const int s = std::min(std::max(stages_, 0), maxSetStages);
    if (s == stages)
        return;
    stages = s;
    cleanup();
    computefiltercoefs();
}

void AnalogFilter::singlefilterout(float* smp, int frames, fstage& hist, const Coeff& coeffs,
                                   int order_)
{
    // A copy the samples cannot alias, so the weights stay in registers.
    const Coeff c = coeffs;
    float x1 = hist.x1;
    float y1 = hist.y1;
    if (order_ == 1)
    {
        for (int k = 0; k < frames; ++k)
        {
            const float x = smp[k];
            const float y = (c.w1 * x1 + c.w0 * x) + c.r1 * y1;
            x1 = x;
            y1 = y;
            smp[k] = y;
        }
        hist.x1 = x1;
        hist.y1 = y1;
        return;
    }

    // Four samples per step rename the histories instead of moving them; the
    // sums keep their order, so any run length gives the same numbers.
    const float w0 = c.w0, w1 = c.w1, w2 = c.w2, r1 = c.r1, r2 = c.r2;
    float x2 = hist.x2;
    float y2 = hist.y2;
    int k = 0;
    // Ten frames make two steps of four, and the loop below takes the last two.
    for (; k + 4 <= frames; k += 4)
    {
        const float a = smp[k];
        const float ya = w0 * a + w1 * x1 + w2 * x2 + r1 * y1 + r2 * y2;
        const float b = smp[k + 1];
        const float yb = w0 * b + w1 * a + w2 * x1 + r1 * ya + r2 * y1;
        const float d = smp[k + 2];
        const float yd = w0 * d + w1 * b + w2 * a + r1 * yb + r2 * ya;
        const float e = smp[k + 3];
        const float ye = w0 * e + w1 * d + w2 * b + r1 * yd + r2 * yb;
        smp[k] = ya;
        smp[k + 1] = yb;
        smp[k + 2] = yd;
        smp[k + 3] = ye;
        x2 = d;
        x1 = e;
        y2 = yd;
        y1 = ye;
    }
    for (; k < frames; ++k)
    {
        const float x = smp[k];
        const float y = w0 * x + w1 * x1 + w2 * x2 + r1 * y1 + r2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        smp[k] = y;
    }
    // The values follow the field order of fstage; reordering those fields would silently swap
    // histories.
    hist = {x1, x2, y1, y2};
}

void AnalogFilter::filteroutrange(float* smp, int start, int frames)
{
    // Each section filters the output of the one before it. Its history persists, so the next
    // range continues where this one ended.
    for (int i = 0; i <= stages; ++i)
        singlefilterout(smp, frames, history[i], coeff, order);

    if (crossfadePending)
    {
        crossfaderange(smp, start, frames, [this](float* old, int n) {
            for (int i = 0; i <= stages; ++i)
                singlefilterout(old, n, prevHistory[i], prevCoeff, prevOrder);
        });
        // A block may arrive in several ranges. With a buffersize of 256, the range 0 to 127
        // leaves the fade pending and the range 128 to 255 ends it.
        if (start + frames >= buffersize)
            crossfadePending = false;
    }

    applyoutgain(smp, frames);
}

float AnalogFilter::H(float freq_) const
{
    const float x = freq_ / samplerate_f;
    const float c1 = cosf(6.2831855f * x);  // 2 pi
    const float s1 = sinf(6.2831855f * x);
    const float c2 = cosf(12.566371f * x);  // 4 pi
    const float s2 = sinf(12.566371f * x);
    const Coeff& c = coeff;

    // Evaluates the difference equation on the unit circle. The output weights are subtracted
    // because they are stored with the sign they have on the right-hand side.
    const float numRe = (c.w1 * c1 + c.w0) + c.w2 * c2;
    const float numIm = -(s1 * c.w1) - s2 * c.w2;
    const float denRe = (1.0f - c1 * c.r1) - c2 * c.r2;
    const float denIm = s2 * c.r2 + s1 * c.r1;
    const float h = (numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm);
    // h is the squared magnitude of one section, so half the section count is the exponent: two
    // sections give h itself, one gives its root.
    return powf(h, static_cast<float>(stages + 1) * 0.5f);
}
