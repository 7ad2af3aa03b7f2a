#include "Effect/Phaser.h"

#include "Misc/Util.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

//! Keeps a coefficient inside the open range where the sections stay stable
//! and the sweep never stalls at 0; NaN lands at the bottom too.
float limited(float gain)
{
    if (!(gain >= 1e-5f))
        return 1e-5f;
    return gain < 0.99999f ? gain : 0.99999f;
}

//! Mismatch of the first six analog stages; the last six mirror them.
constexpr float firstStageOffsets[6] = {-0.2509303f, 0.9408924f, 0.998f,
                                        -0.3486182f, -0.2762545f, -0.5215785f};

} // namespace

Phaser::Phaser(EffectParams pars)
    : Effect(pars), lfo(samplerate_f, buffersize_f), Pvolume(0), Pdistortion(0), Pdepth(0),
      Pwidth(0), Pfb(0), Poffset(0), Pstages(0), Poutsub(0), Pphase(0), Phyper(0), Panalog(0),
      wrap(false), distortion(0.0f), width(0.0f), offsetAmount(0.0f), fb(0.0f), depth(0.0f),
      phase(0.0f), old(nullptr, nullptr), xn1(nullptr, nullptr), yn1(nullptr, nullptr),
      diff(0.0f), oldgain(0.0f), fbCarry(0.0f), gain(0.0f), sweep(0.0f), distortionCarry(0.0f)
{
    analog_setup();
    // A refused stage request leaves setstages with nothing taken, so a
    // constructor that fails here has nothing to return.
    setpreset(Ppreset);
    cleanup();
}

Phaser::~Phaser()
{
    releaseStages();
}

void Phaser::analog_setup()
{
    for (int j = 0; j < 6; ++j)
    {
        stageOffsets[j] = firstStageOffsets[j];
        stageOffsets[j + 6] = -firstStageOffsets[j];
    }
    wrap = false;
    mismatch = 1.0f;
    minResistance = 625.0f;
    maxResistance = 22000.0f;
    resistanceRatio = 0.0284090899f;    // just under 625/22000
    resistanceConstant = 1.0284091f;    // 1 + ratio
    capacitance = 5e-8f;
    capacitanceRate = 2.0f * capacitance * samplerate_f; // sample rate * 1e-7
    inverseBlockLength = 1.0f / buffersize_f;
}

void Phaser::releaseStages()
{
    memory.devalloc(old.l);
    memory.devalloc(old.r);
    memory.devalloc(xn1.l);
    memory.devalloc(xn1.r);
    memory.devalloc(yn1.l);
    memory.devalloc(yn1.r);
}

void Phaser::setstages(unsigned char Pstages_)
{
    releaseStages();
    Pstages = std::min(Pstages_, maxStages);
    // Sized by the request: above the cap the arrays are longer than the
    // stages that run.
    const size_t n = Pstages_;
    try
    {
        old.l = memory.valloc<float>(2 * n);
        old.r = memory.valloc<float>(2 * n);
        xn1.l = memory.valloc<float>(n);
        xn1.r = memory.valloc<float>(n);
        yn1.l = memory.valloc<float>(n);
        yn1.r = memory.valloc<float>(n);
    }
    catch (...)
    {
        // Partial sets of histories would be read past their ends; keep none,
        // so that nothing taken here stays behind in the pool. The count
        // stays as asked, so a rebuild of the effect asks again.
        releaseStages();
        cleanup();
        throw;
    }
    cleanup();
}

void Phaser::cleanup()
{
    fbCarry = Stereo<float>(0.0f);
    oldgain = Stereo<float>(0.0f);
    if (!stagesPresent())
        return;
    std::fill(old.l, old.l + 2 * Pstages, 0.0f);
    std::fill(old.r, old.r + 2 * Pstages, 0.0f);
    std::fill(xn1.l, xn1.l + Pstages, 0.0f);
    std::fill(xn1.r, xn1.r + Pstages, 0.0f);
    std::fill(yn1.l, yn1.l + Pstages, 0.0f);
    std::fill(yn1.r, yn1.r + Pstages, 0.0f);
}

void Phaser::outrange(const Stereo<float*>& input, int start, int frames)
{
    if (start == 0)
        beginblock();
    if (!stagesPresent())
    {
        std::fill(efxoutl + start, efxoutl + start + frames, 0.0f);
        std::fill(efxoutr + start, efxoutr + start + frames, 0.0f);
        return;
    }
    if (Panalog)
        AnalogPhase(input, start, frames);
    else
        normalPhase(input, start, frames);

    // The analog chains negate as they store.
    if (Poutsub && !Panalog)
    {
        invSignal(efxoutl + start, frames);
        invSignal(efxoutr + start, frames);
    }
    if (!Panalog && endsblock(start, frames))
        oldgain = gain;
}

void Phaser::beginblock()
{
    float lfol, lfor;
    // Without histories the wet output is silent, while the oscillator keeps
    // time as it would in either mode.
    lfo.effectlfoout(&lfol, &lfor);
    if (!stagesPresent())
        return;
    if (Panalog)
    {
        const Stereo<float> m(analogTarget(lfol), analogTarget(lfor));
        diff.l = (m.l - oldgain.l) * inverseBlockLength;
        diff.r = (m.r - oldgain.r) * inverseBlockLength;
        sweep = oldgain;
        oldgain = m;
        // The distortion of one sample colours the next, within one block only.
        distortionCarry = Stereo<float>(0.0f);
    }
    else
    {
        gain = Stereo<float>(normalGain(lfol), normalGain(lfor));
    }
}

float Phaser::normalGain(float lfoValue) const
{
    const float shaped = (expf(2.0f * lfoValue) - 1.0f) / 6.389056f; // e^2 - 1
    const float gain = (1.0f + (depth - 1.0f) * phase) - shaped * (1.0f - phase) * depth;
    return limited(gain);
}

float Phaser::analogTarget(float lfoValue) const
{
    float m = limited(lfoValue * width + (depth - 0.5f));
    if (Phyper)
        m *= m;
    return sqrtf(1.0f - m);
}

void Phaser::normalPhase(const Stereo<float*>& input, int start, int frames)
{
#if defined(__SSE2__)
    // Short chains run unrolled, their histories in registers.
    switch (Pstages)
    {
        case 1: normalPairs<2>(input, start, frames); break;
        case 2: normalPairs<4>(input, start, frames); break;
        case 3: normalPairs<6>(input, start, frames); break;
        case 4: normalPairs<8>(input, start, frames); break;
        default: normalPairs<0>(input, start, frames); break;
    }
#else
    for (int k = 0; k < frames; ++k)
    {
        const int i = start + k;
        const float x = static_cast<float>(i) / buffersize_f;
        const float x1 = 1.0f - x;
        float l = input.l[k] * pangainL + fbCarry.l;
        float r = input.r[k] * pangainR + fbCarry.r;
        // The coefficient glides across the block so that a new oscillator
        // value never steps the sections.
        l = applyPhase(l, oldgain.l * x1 + gain.l * x, old.l);
        r = applyPhase(r, oldgain.r * x1 + gain.r * x, old.r);
        crossover(l, r, lrcross);
        fbCarry.l = fb * l;
        fbCarry.r = fb * r;
        efxoutl[i] = l;
        efxoutr[i] = r;
    }
#endif
}

#if defined(__SSE2__)
template <int Sections>
void Phaser::normalPairs(const Stereo<float*>& input, int start, int frames)
{
    // Both channels side by side, left in lane 0 and right in lane 1: each
    // lane runs exactly the operations of its own chain. Sections is the
    // section count when it is fixed, 0 when it is the stage count's.
    const int sections = Sections > 0 ? Sections : 2 * Pstages;
    __m128 history[2 * maxStages];
#pragma GCC unroll 24
    for (int j = 0; j < sections; ++j)
        history[j] = _mm_setr_ps(old.l[j], old.r[j], 0.0f, 0.0f);
    __m128 carry = _mm_setr_ps(fbCarry.l, fbCarry.r, 0.0f, 0.0f);
    const __m128 keep = _mm_set1_ps(1.0f - lrcross);
    const __m128 cross = _mm_set1_ps(lrcross);
    const __m128 feedback = _mm_set1_ps(fb);

    // One frame: g the coefficients, x the panned inputs.
    auto step = [&](__m128 g, __m128 x) {
        __m128 s = _mm_add_ps(x, carry);
#pragma GCC unroll 24
        for (int j = 0; j < sections; ++j)
        {
            const __m128 t = history[j];
            const __m128 h = _mm_add_ps(_mm_mul_ps(g, t), s);
            history[j] = h;
            s = _mm_sub_ps(t, _mm_mul_ps(g, h));
        }
        const __m128 swapped = _mm_shuffle_ps(s, s, _MM_SHUFFLE(3, 2, 0, 1));
        s = _mm_add_ps(_mm_mul_ps(s, keep), _mm_mul_ps(swapped, cross));
        carry = _mm_mul_ps(feedback, s);
        return s;
    };

    const __m128 blockLength = _mm_set1_ps(buffersize_f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 fromL = _mm_set1_ps(oldgain.l), toL = _mm_set1_ps(gain.l);
    const __m128 fromR = _mm_set1_ps(oldgain.r), toR = _mm_set1_ps(gain.r);
    const __m128 panL = _mm_set1_ps(pangainL), panR = _mm_set1_ps(pangainR);
    int k = 0;
    for (; k + 4 <= frames; k += 4)
    {
        const __m128i index = _mm_add_epi32(_mm_set1_epi32(start + k), _mm_setr_epi32(0, 1, 2, 3));
        const __m128 x = _mm_div_ps(_mm_cvtepi32_ps(index), blockLength);
        const __m128 x1 = _mm_sub_ps(one, x);
        // The coefficient glides across the block so that a new oscillator
        // value never steps the sections.
        const __m128 gl = _mm_add_ps(_mm_mul_ps(fromL, x1), _mm_mul_ps(toL, x));
        const __m128 gr = _mm_add_ps(_mm_mul_ps(fromR, x1), _mm_mul_ps(toR, x));
        const __m128 il = _mm_mul_ps(_mm_loadu_ps(input.l + k), panL);
        const __m128 ir = _mm_mul_ps(_mm_loadu_ps(input.r + k), panR);
        const __m128 g01 = _mm_unpacklo_ps(gl, gr), g23 = _mm_unpackhi_ps(gl, gr);
        const __m128 i01 = _mm_unpacklo_ps(il, ir), i23 = _mm_unpackhi_ps(il, ir);
        const __m128 s0 = step(g01, i01);
        const __m128 s1 = step(_mm_movehl_ps(g01, g01), _mm_movehl_ps(i01, i01));
        const __m128 s2 = step(g23, i23);
        const __m128 s3 = step(_mm_movehl_ps(g23, g23), _mm_movehl_ps(i23, i23));
        const __m128 first = _mm_unpacklo_ps(s0, s1);  // l0 l1 r0 r1
        const __m128 second = _mm_unpacklo_ps(s2, s3); // l2 l3 r2 r3
        _mm_storeu_ps(efxoutl + start + k, _mm_movelh_ps(first, second));
        _mm_storeu_ps(efxoutr + start + k, _mm_movehl_ps(second, first));
    }
    for (; k < frames; ++k)
    {
        const int i = start + k;
        const float x = static_cast<float>(i) / buffersize_f;
        const float x1 = 1.0f - x;
        const __m128 g = _mm_setr_ps(oldgain.l * x1 + gain.l * x, oldgain.r * x1 + gain.r * x, 0.0f, 0.0f);
        const __m128 s = step(g, _mm_setr_ps(input.l[k] * pangainL, input.r[k] * pangainR, 0.0f, 0.0f));
        efxoutl[i] = _mm_cvtss_f32(s);
        efxoutr[i] = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 1));
    }

#pragma GCC unroll 24
    for (int j = 0; j < sections; ++j)
    {
        old.l[j] = _mm_cvtss_f32(history[j]);
        old.r[j] = _mm_cvtss_f32(_mm_shuffle_ps(history[j], history[j], 1));
    }
    fbCarry.l = _mm_cvtss_f32(carry);
    fbCarry.r = _mm_cvtss_f32(_mm_shuffle_ps(carry, carry, 1));
}
#endif

float Phaser::applyPhase(float x, float g, float* old_)
{
    for (int j = 0; j < 2 * Pstages; ++j)
    {
        const float tmp = old_[j];
        old_[j] = g * tmp + x;
        x = tmp - g * old_[j];
    }
    return x;
}

void Phaser::AnalogPhase(const Stereo<float*>& input, int start, int frames)
{
#if defined(__SSE2__)
    // The wrapping sweep, which no program uses, keeps the portable path and
    // its floorf.
    if (!wrap)
    {
        // Every count runs unrolled, its histories in registers as far as
        // they go: a loop over the stages costs a fifth more.
        switch (Pstages)
        {
            case 1: analogPairs<1>(input, start, frames); break;
            case 2: analogPairs<2>(input, start, frames); break;
            case 3: analogPairs<3>(input, start, frames); break;
            case 4: analogPairs<4>(input, start, frames); break;
            case 5: analogPairs<5>(input, start, frames); break;
            case 6: analogPairs<6>(input, start, frames); break;
            case 7: analogPairs<7>(input, start, frames); break;
            case 8: analogPairs<8>(input, start, frames); break;
            case 9: analogPairs<9>(input, start, frames); break;
            case 10: analogPairs<10>(input, start, frames); break;
            case 11: analogPairs<11>(input, start, frames); break;
            case 12: analogPairs<12>(input, start, frames); break;
            default: analogSamples(input, start, frames); break;
        }
    }
    else
#endif
        analogSamples(input, start, frames);

    if (frames > 0)
    {
        // The working fields hold what the last stage of the chain left in them.
        mismatch = 1.0f + offsetAmount * stageOffsets[Pstages - 1];
        resistanceConstant = 1.0f + mismatch * resistanceRatio;
    }
}

Phaser::AnalogLaw Phaser::analogLaw() const
{
    AnalogLaw law;
    for (int j = 0; j < maxStages; ++j)
    {
        const float stageMismatch = 1.0f + offsetAmount * stageOffsets[j];
        law.constant[j] = 1.0f + stageMismatch * resistanceRatio;
        law.scale[j] = stageMismatch * minResistance;
    }
    law.distortion = distortion;
    law.capacitanceRate = capacitanceRate;
    law.stages = Pstages;
    return law;
}

void Phaser::analogSamples(const Stereo<float*>& input, int start, int frames)
{
    // Locals throughout: the output stores could alias any field.
    const AnalogLaw law = analogLaw();
    const bool wraps = wrap;
    const bool subtract = Poutsub != 0;
    const float feedback = fb;
    const Stereo<float> pan(pangainL, pangainR);
    const Stereo<float> slope = diff;
    const Stereo<float*> y1 = yn1, x1 = xn1;
    float* const outL = efxoutl + start;
    float* const outR = efxoutr + start;
    Stereo<float> g = sweep;
    Stereo<float> cd = distortionCarry;
    Stereo<float> carry = fbCarry;
    for (int k = 0; k < frames; ++k)
    {
        g.l += slope.l;
        g.r += slope.r;
        float l = input.l[k] * pan.l;
        float r = input.r[k] * pan.r;
        if (wraps)
        {
            // The sweep runs on from the wrapped value, a quarter cycle and
            // the slope further each sample.
            g.l = (g.l + 0.25f) - floorf(g.l + 0.25f);
            g.r = (g.r + 0.25f) - floorf(g.r + 0.25f);
        }
        l = applyPhase(law, l, g.l, carry.l, cd.l, y1.l, x1.l);
        r = applyPhase(law, r, g.r, carry.r, cd.r, y1.r, x1.r);
        carry.l = feedback * l;
        carry.r = feedback * r;
        outL[k] = subtract ? -l : l;
        outR[k] = subtract ? -r : r;
    }
    sweep = g;
    distortionCarry = cd;
    fbCarry = carry;
}

float Phaser::applyPhase(const AnalogLaw& law, float x, float g, float fb_, float& cd, float* y1,
                         float* x1)
{
    float c = cd;
    for (int j = 0; j < law.stages; ++j)
    {
        // A louder cell lowers its effective resistance: the distortion.
        const float d = 1.0f + c * c * 2.0f * (g + 0.25f) * law.distortion;
        const float b = (law.constant[j] - g) / (law.scale[j] * d);
        const float a = (law.capacitanceRate - b) / (b + law.capacitanceRate);

        const float y = a * (y1[j] + x) - x1[j];
        y1[j] = y;
        c = y + (1.0f - a) * x1[j];
        x1[j] = x;
        x = y;
        if (j == 1)
            x += fb_;
    }
    cd = c;
    return x;
}

#if defined(__SSE2__)
template <int Stages>
void Phaser::analogPairs(const Stereo<float*>& input, int start, int frames)
{
    // Both channels side by side, left in lane 0 and right in lane 1: each
    // lane runs exactly the operations of its own chain. The upper lanes run
    // the chain on zeros and are never stored.
    const AnalogLaw law = analogLaw();
    constexpr int stages = Stages;
    // A stage's previous input is the previous stage's previous output, the
    // same value, except at the third stage, whose input the feedback joins:
    // only the first and the third stage keep input histories of their own,
    // which leaves registers for the output histories. Every path keeps the
    // stored histories in this relation, and the store below restores it.
    __m128 y1[maxStages], constant[maxStages], scale[maxStages];
#pragma GCC unroll 12
    for (int j = 0; j < stages; ++j)
    {
        y1[j] = _mm_setr_ps(yn1.l[j], yn1.r[j], 0.0f, 0.0f);
        constant[j] = _mm_set1_ps(law.constant[j]);
        scale[j] = _mm_set1_ps(law.scale[j]);
    }
    __m128 x0 = _mm_setr_ps(xn1.l[0], xn1.r[0], 0.0f, 0.0f);
    __m128 x2 = stages > 2 ? _mm_setr_ps(xn1.l[2], xn1.r[2], 0.0f, 0.0f) : _mm_setzero_ps();
    __m128 g = _mm_setr_ps(sweep.l, sweep.r, 0.0f, 0.0f);
    __m128 cd = _mm_setr_ps(distortionCarry.l, distortionCarry.r, 0.0f, 0.0f);
    __m128 carry = _mm_setr_ps(fbCarry.l, fbCarry.r, 0.0f, 0.0f);
    const __m128 slope = _mm_setr_ps(diff.l, diff.r, 0.0f, 0.0f);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 quarter = _mm_set1_ps(0.25f);
    const __m128 shaping = _mm_set1_ps(law.distortion);
    const __m128 rate = _mm_set1_ps(law.capacitanceRate);
    const __m128 feedback = _mm_set1_ps(fb);

    // One frame: s the panned inputs.
    auto step = [&](__m128 s) {
        g = _mm_add_ps(g, slope);
        const __m128 q = _mm_add_ps(g, quarter);
        __m128 before = x0;
#pragma GCC unroll 12
        for (int j = 0; j < stages; ++j)
        {
            const __m128 x1 = j == 2 ? x2 : before;
            before = y1[j];
            // A louder cell lowers its effective resistance: the distortion.
            const __m128 c2 = _mm_mul_ps(_mm_mul_ps(cd, cd), two);
            const __m128 d = _mm_add_ps(one, _mm_mul_ps(_mm_mul_ps(c2, q), shaping));
            const __m128 b = _mm_div_ps(_mm_sub_ps(constant[j], g), _mm_mul_ps(scale[j], d));
            const __m128 a = _mm_div_ps(_mm_sub_ps(rate, b), _mm_add_ps(b, rate));
            const __m128 y = _mm_sub_ps(_mm_mul_ps(a, _mm_add_ps(y1[j], s)), x1);
            cd = _mm_add_ps(y, _mm_mul_ps(_mm_sub_ps(one, a), x1));
            y1[j] = y;
            if (j == 0)
                x0 = s;
            if (j == 2)
                x2 = s;
            s = j == 1 ? _mm_add_ps(y, carry) : y;
        }
        carry = _mm_mul_ps(feedback, s);
        return s;
    };

    const float gainL = pangainL, gainR = pangainR;
    const __m128 panL = _mm_set1_ps(gainL), panR = _mm_set1_ps(gainR);
    // The subtract flag flips the sign bits of what is stored, as a negation does.
    const __m128 sign = _mm_set1_ps(Poutsub ? -0.0f : 0.0f);
    const float* const inL = input.l;
    const float* const inR = input.r;
    float* const outL = efxoutl + start;
    float* const outR = efxoutr + start;
    int k = 0;
    for (; k + 4 <= frames; k += 4)
    {
        // Through memory, so that no frame of the group waits in a register
        // while the chains of the others run.
        // Frame n's left and right values at 2n and 2n + 1.
        alignas(16) float pairs[8];
        const __m128 il = _mm_mul_ps(_mm_loadu_ps(inL + k), panL);
        const __m128 ir = _mm_mul_ps(_mm_loadu_ps(inR + k), panR);
        _mm_store_ps(pairs, _mm_unpacklo_ps(il, ir));
        _mm_store_ps(pairs + 4, _mm_unpackhi_ps(il, ir));
#pragma GCC unroll 4
        for (int n = 0; n < 4; ++n)
        {
            float* const pair = pairs + 2 * n;
            const __m128 x = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)));
            _mm_storel_pi(reinterpret_cast<__m64*>(pair), step(x));
        }
        const __m128 p01 = _mm_load_ps(pairs), p23 = _mm_load_ps(pairs + 4);
        _mm_storeu_ps(outL + k, _mm_xor_ps(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)), sign));
        _mm_storeu_ps(outR + k, _mm_xor_ps(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)), sign));
    }
    for (; k < frames; ++k)
    {
        const __m128 s = _mm_xor_ps(step(_mm_setr_ps(inL[k] * gainL, inR[k] * gainR, 0.0f, 0.0f)), sign);
        outL[k] = _mm_cvtss_f32(s);
        outR[k] = _mm_cvtss_f32(_mm_shuffle_ps(s, s, 1));
    }

#pragma GCC unroll 12
    for (int j = 0; j < stages; ++j)
    {
        const __m128 x1 = j == 0 ? x0 : j == 2 ? x2 : y1[j - 1];
        yn1.l[j] = _mm_cvtss_f32(y1[j]);
        yn1.r[j] = _mm_cvtss_f32(_mm_shuffle_ps(y1[j], y1[j], 1));
        xn1.l[j] = _mm_cvtss_f32(x1);
        xn1.r[j] = _mm_cvtss_f32(_mm_shuffle_ps(x1, x1, 1));
    }
    auto store = [](__m128 v, Stereo<float>& to) {
        to.l = _mm_cvtss_f32(v);
        to.r = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
    };
    store(g, sweep);
    store(cd, distortionCarry);
    store(carry, fbCarry);
}
#endif

void Phaser::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    outvolume = Pvolume * 0.007874016f; // 1/127
    volume = insertion ? outvolume : 1.0f;
}

void Phaser::setdepth(unsigned char Pdepth_)
{
    Pdepth = Pdepth_;
    depth = Pdepth * 0.007874016f; // 1/127
}

void Phaser::setfb(unsigned char Pfb_)
{
    Pfb = Pfb_;
    fb = (static_cast<int>(Pfb) - 64) * 0.015576324f; // 1/64.2: 64 is exactly none
}

void Phaser::setdistortion(unsigned char Pdistortion_)
{
    Pdistortion = Pdistortion_;
    distortion = Pdistortion * 0.007874016f; // 1/127
}

void Phaser::setwidth(unsigned char Pwidth_)
{
    Pwidth = Pwidth_;
    width = Pwidth * 0.007874016f; // 1/127
}

void Phaser::setphase(unsigned char Pphase_)
{
    Pphase = Pphase_;
    phase = Pphase * 0.007874016f; // 1/127
}

void Phaser::setoffset(unsigned char Poffset_)
{
    Poffset = Poffset_;
    offsetAmount = Poffset * 0.007874016f; // 1/127
}

void Phaser::setpreset(unsigned char npreset)
{
    Ppreset = applypresetrow(presets, npreset);
}

void Phaser::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
        case 0: setvolume(value); break;
        case 1: setpanning(value); break;
        case 2:
        case 3:
        case 5: lfo.setpar(npar - 2, value); break;
        case 4:
            lfo.setpar(npar - 2, value);
            wrap = value == 2;
            break;
        case 6: setdepth(value); break;
        case 7: setfb(value); break;
        case 8: setstages(value); break;
        case 9:
            // One byte: the cross-over in normal mode, the stage mismatch in
            // analog mode.
            setlrcross(value);
            setoffset(value);
            break;
        case 10: Poutsub = std::min<unsigned char>(value, 1); break;
        case 11:
            // One byte: the phase in normal mode, the sweep width in analog mode.
            setwidth(value);
            setphase(value);
            break;
        case 12: Phyper = std::min<unsigned char>(value, 1); break;
        case 13: setdistortion(value); break;
        case 14: Panalog = value; break;
        default: break;
    }
}

unsigned char Phaser::getpar(int npar) const
{
    switch (npar)
    {
        case 0: return Pvolume;
        case 1: return Ppanning;
        case 2:
        case 3:
        case 4:
        case 5: return lfo.getpar(npar - 2);
        case 6: return Pdepth;
        case 7: return Pfb;
        case 8: return Pstages;
        case 9: return Plrcross;
        case 10: return Poutsub;
        case 11: return Pphase;
        case 12: return Phyper;
        case 13: return Pdistortion;
        case 14: return Panalog;
        default: return 0;
    }
}
