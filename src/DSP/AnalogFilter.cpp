#include "DSP/AnalogFilter.h"

#include <cmath>

namespace {

constexpr AnalogFilter::Coeff silentCoeff = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr AnalogFilter::fstage silentStage = {0.0f, 0.0f, 0.0f, 0.0f};

constexpr double pi = 3.141592653589793;

//! The largest float below 1: the one-pole weight nearest to a pole at 1.
constexpr float belowOne = 0x1.fffffep-1f;

//! One two-pole section's weights in the precision T.
template <class T>
struct Weights
{
    T w0, w1, w2, r1, r2;
};

//! The weights of the two-pole types 2 to 8 from the cosine and sine of the
//! angular frequency, the stage Q and the stage gain. In float this is the
//! filter's own law; in double the same steps, evaluated more exactly.
template <class T>
Weights<T> secondorderlaw(int type, T cs, T sn, T sq, T sg)
{
    Weights<T> c{};
    switch (type)
    {
    case 2: // low-pass
    {
        const T alpha = sn / (T(2) * sq);
        const T n = alpha + T(1);
        c.w1 = (T(1) - cs) / n;
        c.w0 = T(0.5) * c.w1;
        c.w2 = T(0.5) * c.w1;
        c.r1 = (cs + cs) / n;
        c.r2 = (alpha - T(1)) / n;
        break;
    }
    case 3: // high-pass
    {
        const T alpha = sn / (T(2) * sq);
        const T n = alpha + T(1);
        c.w0 = (T(0.5) * (cs + T(1))) / n;
        c.w1 = -(cs + T(1)) / n;
        c.w2 = c.w0;
        c.r1 = (cs + cs) / n;
        c.r2 = (alpha - T(1)) / n;
        break;
    }
    case 4: // band-pass
    {
        const T alpha = sn / (T(2) * sq);
        const T n = alpha + T(1);
        const T k = std::sqrt(sq + T(1));
        c.w0 = (alpha / n) * k;
        c.w1 = T(0);
        c.w2 = (-alpha / n) * k;
        c.r1 = (cs + cs) / n;
        c.r2 = (alpha - T(1)) / n;
        break;
    }
    case 5: // notch: the Q enters through its root
    {
        const T alpha = sn / (T(2) * std::sqrt(sq));
        const T n = alpha + T(1);
        c.w0 = T(1) / n;
        c.w1 = (T(-2) * cs) / n;
        c.w2 = T(1) / n;
        c.r1 = -c.w1;
        c.r2 = (alpha - T(1)) / n;
        break;
    }
    case 6: // peak: a third of the bandwidth the other band types get
    {
        const T alpha = sn / (sq * T(6));
        const T n = alpha / sg + T(1);
        c.w0 = (alpha * sg + T(1)) / n;
        c.w1 = (T(-2) * cs) / n;
        c.w2 = (T(1) - alpha * sg) / n;
        c.r1 = -c.w1;
        c.r2 = (alpha / sg - T(1)) / n;
        break;
    }
    default: // 7 low shelf, 8 high shelf
    {
        const T beta = (std::sqrt(sg) / std::sqrt(sq)) * sn;
        const T u = (sg + T(1)) - (sg - T(1)) * cs;
        const T v = (sg - T(1)) * cs + (sg + T(1));
        if (type == 7)
        {
            const T n = beta + v;
            c.w0 = (beta + u) * sg / n;
            c.w1 = ((sg - T(1)) - (sg + T(1)) * cs) * T(2) * sg / n;
            c.w2 = (u - beta) * sg / n;
            c.r1 = ((sg + T(1)) * cs + (sg - T(1))) * T(2) / n;
            c.r2 = (beta - v) / n;
        }
        else
        {
            const T n = beta + u;
            c.w0 = (beta + v) * sg / n;
            c.w1 = ((sg + T(1)) * cs + (sg - T(1))) * (T(-2) * sg) / n;
            c.w2 = (v - beta) * sg / n;
            c.r1 = ((sg + T(1)) * cs - (sg - T(1))) * T(2) / n;
            c.r2 = (beta - u) / n;
        }
        break;
    }
    }
    return c;
}

//! How far a two-pole recursion y = r1 y[n-1] + r2 y[n-2] + ... is from
//! instability: its denominator at z = 1 and at z = -1, and 1 - |r2| (the
//! squared pole radius of a complex pair is -r2). Both poles lie strictly
//! inside the unit circle exactly when all three are positive. Formed in
//! double, where the sums of the float weights near the boundary are exact.
struct Margins
{
    double dc, nyquist, radius;
};

Margins margins(double r1, double r2)
{
    return {(1.0 - r1) - r2, (1.0 + r1) - r2, 1.0 - std::fabs(r2)};
}

bool strictlystable(const Margins& m)
{
    return m.dc > 0.0 && m.nyquist > 0.0 && m.radius > 0.0;
}

//! A rounded margin that keeps the exact one's size within a factor of 2:
//! the rounding of the weights does not govern where the poles lie.
bool faithful(double exact, double rounded)
{
    return rounded > 0.0 && rounded >= 0.5 * exact && rounded <= 2.0 * exact;
}

AnalogFilter::Coeff rounded(const Weights<double>& w)
{
    return {static_cast<float>(w.w0), static_cast<float>(w.w1), static_cast<float>(w.w2), 0.0f,
            static_cast<float>(w.r1), static_cast<float>(w.r2)};
}

//! The two-pole section nearest to the law's at omega whose float weights
//! are strictly stable, for a section whose float law is not. Where the
//! poles crowd z = 1 (low frequencies at high rates) or z = -1 (near the
//! limit at very high rates), a float pair cannot place them: the law is
//! evaluated in double at omega, then a sixteenth of an octave at a time
//! further from that end, until the rounded section is stable with every
//! margin faithful to the exact law's. The type's shape and Q stay; only its
//! frequency moves, as little as the float pair allows. A Q or gain that no
//! frequency serves (the middle of the band reached) keeps the law at omega
//! with its recursion weights drawn just inside the stable region.
AnalogFilter::Coeff neareststable(int type, double omega, float sq, float sg)
{
    const bool lowEnd = omega < 0.5 * pi;
    const double fromEnd = lowEnd ? omega : pi - omega;
    for (int k = 0;; ++k)
    {
        const double d = fromEnd * std::exp2(k / 16.0);
        if (d > 0.5 * pi)
            break;
        const double w = lowEnd ? d : pi - d;
        const Weights<double> exact =
            secondorderlaw<double>(type, std::cos(w), std::sin(w), sq, sg);
        const AnalogFilter::Coeff c = rounded(exact);
        const Margins e = margins(exact.r1, exact.r2);
        const Margins m = margins(c.r1, c.r2);
        if (faithful(e.dc, m.dc) && faithful(e.nyquist, m.nyquist) && faithful(e.radius, m.radius))
            return c;
    }
    AnalogFilter::Coeff c =
        rounded(secondorderlaw<double>(type, std::cos(omega), std::sin(omega), sq, sg));
    if (!(std::fabs(c.r2) < 1.0f))
        c.r2 = std::copysign(belowOne, c.r2);
    float bound = static_cast<float>(1.0 - static_cast<double>(c.r2));
    if (!(static_cast<double>(bound) < 1.0 - static_cast<double>(c.r2)))
        bound = std::nextafter(bound, 0.0f);
    if (!(std::fabs(c.r1) <= bound))
        c.r1 = std::copysign(bound, c.r1);
    return c;
}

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

void AnalogFilter::computefiltercoefs()
{
    float sq = q; // the Q of one section
    float sg = gain;
    if (!(q >= 0.0f))
        q = sq = 0.0f;
    if (stages > 0)
    {
        // The cascade as a whole keeps the requested Q (when above 1) and gain.
        const float p = 1.0f / static_cast<float>(stages + 1);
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
        float t = above ? 0.0f
                        : expf((fw < 0.1f ? -0.62831855f : -6.2831855f * fw) / samplerate_f);
        // e^-omega rounds to 1 below omega = 2^-25 (0.1 Hz from about 21 MHz
        // up): the pole nearest to it that a float holds.
        if (!(t < 1.0f))
            t = belowOne;
        if (type == 0)
        {
            c.w0 = 1.0f - t;
            c.w1 = 0.0f;
        }
        else
        {
            c.w0 = 0.5f * (1.0f + t);
            c.w1 = (1.0f + t) * (-0.5f);
        }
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

    const Weights<float> w = secondorderlaw<float>(type, cs, sn, sq, sg);
    c.w0 = w.w0;
    c.w1 = w.w1;
    c.w2 = w.w2;
    c.r1 = w.r1;
    c.r2 = w.r2;
    // Below 2^-12 radians (3.9e-5 of the sample rate: 27 Hz at 705.6 kHz)
    // the float cosine rounds to 1, which puts a pole of the law on the unit
    // circle: the rounding of the weights alone then places it just outside,
    // on it, or just inside as a sharp resonance. A little higher, rounding
    // the weights can still push a pole onto or past z = 1. Near the limit at
    // rates above about 13 MHz the same happens at z = -1. A Q of 0 gives
    // weights that are not numbers: no section to mend.
    const bool poleOnCircle = cs == 1.0f || cs == -1.0f;
    if (std::isfinite(c.r1) && std::isfinite(c.r2)
        && (poleOnCircle || !strictlystable(margins(c.r1, c.r2))))
    {
        const Coeff stable =
            neareststable(type, 6.283185307179586 * static_cast<double>(fw) / samplerate, sq, sg);
        c.w0 = stable.w0;
        c.w1 = stable.w1;
        c.w2 = stable.w2;
        c.r1 = stable.r1;
        c.r2 = stable.r2;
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
