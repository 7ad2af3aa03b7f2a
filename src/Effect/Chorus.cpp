#include "Effect/Chorus.h"

#include "Misc/Util.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

//! A quarter second of samples, and at least one from 1 Hz on. Below 4 Hz a
//! quarter second is less than a sample; a one-sample line serves those rates
//! as it serves 4 to 7 Hz: every delay they reach (at most 0.162 s, less than
//! half a sample) reads the one sample written before. 0 Hz gets no line.
int lineSamples(float samplerate)
{
    const int quarter = static_cast<int>(samplerate * 0.25f);
    return quarter == 0 && samplerate >= 1.0f ? 1 : quarter;
}

} // namespace

Chorus::Chorus(EffectParams pars)
    : Effect(pars), Pvolume(0), Pdepth(0), Pdelay(0), Pfb(0), Pflangemode(0), Poutsub(0),
      lfo(static_cast<float>(pars.srate), static_cast<float>(pars.bufsize)), depth(0.0f),
      delay(0.0f), fb(0.0f), dl1(0.0f), dl2(0.0f), dr1(0.0f), dr2(0.0f), lfol(0.0f), lfor(0.0f),
      maxdelay(lineSamples(samplerate_f)), delaySample(nullptr, nullptr), dlk(0),
      drk(0)
{
    delaySample.l = memory.valloc<float>(maxdelay);
    try
    {
        delaySample.r = memory.valloc<float>(maxdelay);
    }
    catch (...)
    {
        // The destructor does not run for a half-built effect.
        memory.devalloc(delaySample.l);
        throw;
    }

    setpreset(Ppreset);
    changepar(1, 64);

    // The first block glides from the delays of the oscillator's first step.
    lfo.effectlfoout(&lfol, &lfor);
    dl2 = getdelay(lfol);
    dr2 = getdelay(lfor);
    cleanup();
}

Chorus::~Chorus()
{
    memory.devalloc(delaySample.l);
    memory.devalloc(delaySample.r);
}

float Chorus::getdelay(float xlfo)
{
    const float result = Pflangemode ? 0.0f : (xlfo * depth + delay) * samplerate_f;

    if (0.5f + result >= static_cast<float>(maxdelay))
    {
        // The only system call the audio path makes, and only for sample
        // rates of a few hertz.
        std::fputs("WARNING: Chorus::getdelay(..) too big delay (see setdelay and setdepth funcs.)\n",
                   stderr);
        std::fflush(stderr);
        return static_cast<float>(maxdelay - 1);
    }
    return result;
}

#if defined(__SSE2__)
namespace {

//! The samples at and after at, in lanes 0 and 1.
inline __m128 loadPair(const float* at)
{
    double both;
    std::memcpy(&both, at, sizeof both);
    return _mm_castpd_ps(_mm_set_sd(both));
}

} // namespace
#endif

void Chorus::outrange(const Stereo<float*>& input, int start, int frames)
{
    if (start == 0)
    {
        dl1 = dl2;
        dr1 = dr2;
        lfo.effectlfoout(&lfol, &lfor);
        dl2 = getdelay(lfol);
        dr2 = getdelay(lfor);
    }

    const int length = maxdelay;
    const float lineLength = static_cast<float>(length);
    const float twoLines = lineLength + lineLength;
    const float cross = lrcross;
    const float keep = 1.0f - cross;
    const float feedback = fb;
    const float blockLength = buffersize_f;
    // Inverted after feeding back, so the lines keep the sign they were fed;
    // panned last. A negated gain gives the bits of both steps.
    const float gainl = Poutsub ? -pangainL : pangainL;
    const float gainr = Poutsub ? -pangainR : pangainR;
    // Up to 2^24 samples a whole-number position converts to float exactly,
    // and cinterpolate there is the next sample plus zero times this one.
    const bool wholeIndices = length <= (1 << 24);
    float* const linel = delaySample.l;
    float* const liner = delaySample.r;
    const float* const inl = input.l;
    const float* const inr = input.r;
    float* const outl = efxoutl + start;
    float* const outr = efxoutr + start;
    // The block's delays: locals, which the stores into the lines cannot touch.
    const float froml = dl1, tol = dl2, fromr = dr1, tor = dr2;
    int kl = dlk;
    int kr = drk;

    // Each line is read after its write position has advanced and before the
    // new sample goes there, so a delay of m >= 1 reads the value written m
    // samples ago. The read position stays positive: the delay is at most a
    // line length.
    auto frame = [&](float* line, int& k, float from, float to, float done, float left, float x,
                     float gain, float* out) {
        const float mdel = (to * done + from * left) / blockLength;
        if (++k >= length)
            k = 0;
        const float t = twoLines + (static_cast<float>(k) - mdel);
        int j = static_cast<int>(t);
        if (j >= length)
            j -= length;
        if (j >= length)
            j -= length;
        if (j < 0 || j >= length)
            j = static_cast<int>(t) % length;
        const int jp = j == 0 ? length - 1 : j - 1;
        const float w = (1.0f - t) + floorf(t); // 1 - fraction of t
        // At whole positions cinterpolate returns the element after the
        // position: A is the sample at j, B the one after it.
        float A, B;
        if (wholeIndices)
        {
            const int jn = j + 1 == length ? 0 : j + 1;
            A = line[j] + line[jp] * 0.0f;
            B = line[jn] + line[j] * 0.0f;
        }
        else
        {
            A = cinterpolate(line, length, static_cast<float>(jp));
            B = cinterpolate(line, length, static_cast<float>(j));
        }
        const float y = (1.0f - w) * B + A * w;
        *out = y * gain;
        line[k] = y * feedback + x;
    };

#if defined(__SSE2__)
    // Four frames at once when no frame reads what another one of the group
    // writes: delays of 8 samples or more all through the block (7 at the
    // least after rounding; the group writes at most 3 samples back) and
    // read positions that round to far less than a sample.
    constexpr int shortestGroupedDelay = 8;
    constexpr int longestGroupedLine = 1 << 20;
    const bool grouped = length <= longestGroupedLine
                         && std::min(froml, tol) >= shortestGroupedDelay
                         && std::min(fromr, tor) >= shortestGroupedDelay;
#endif

    int n = 0;
    while (n < frames)
    {
#if defined(__SSE2__)
        if (grouped)
        {
            // Groups whose four writes stay before the lines' ends.
            const int groups = std::min(frames - n, std::min(length - 1 - kl, length - 1 - kr)) / 4;
            if (groups > 0)
            {
                const __m128 one = _mm_set1_ps(1.0f);
                const __m128 twoLines4 = _mm_set1_ps(twoLines);
                const __m128 blockLength4 = _mm_set1_ps(blockLength);
                const __m128 keep4 = _mm_set1_ps(keep), cross4 = _mm_set1_ps(cross);
                const __m128 feedback4 = _mm_set1_ps(feedback);
                const __m128i length4 = _mm_set1_epi32(length);
                const __m128i lastIndex4 = _mm_set1_epi32(length - 1);
                const __m128i negativeZero = _mm_set1_epi32(static_cast<int>(0x80000000u));
                const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
                const __m128i blockFrames4 = _mm_set1_epi32(buffersize);

                // One channel's four frames.
                auto channel = [&](float* line, int& k, float from, float to, __m128 done,
                                   __m128 left, __m128 x, float gain, float* out)
                                   __attribute__((always_inline)) {
                    const __m128 mdel = _mm_div_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(to), done),
                                                              _mm_mul_ps(_mm_set1_ps(from), left)),
                                                   blockLength4);
                    const __m128 written = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k + 1), steps));
                    const __m128 t = _mm_add_ps(twoLines4, _mm_sub_ps(written, mdel));
                    const __m128i whole = _mm_cvttps_epi32(t); // t is positive: its floor
                    const __m128 w = _mm_add_ps(_mm_sub_ps(one, t), _mm_cvtepi32_ps(whole));
                    __m128i j = _mm_sub_epi32(whole, length4);
                    j = _mm_sub_epi32(j, _mm_and_si128(_mm_cmpgt_epi32(j, lastIndex4), length4));
                    alignas(16) int at[4];
                    _mm_store_si128(reinterpret_cast<__m128i*>(at), j);

                    __m128 A, B;
                    bool exact = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(j, lastIndex4))) == 0;
                    if (exact)
                    {
                        // Both samples of each frame with one load.
                        const __m128 pair0 = loadPair(line + at[0]);
                        const __m128 pair1 = loadPair(line + at[1]);
                        const __m128 pair2 = loadPair(line + at[2]);
                        const __m128 pair3 = loadPair(line + at[3]);
                        const __m128 p01 = _mm_movelh_ps(pair0, pair1);
                        const __m128 p23 = _mm_movelh_ps(pair2, pair3);
                        A = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
                        B = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
                        // Adding zero times a neighbour changes only a negative zero.
                        const __m128i zeros = _mm_or_si128(_mm_cmpeq_epi32(_mm_castps_si128(A), negativeZero),
                                                           _mm_cmpeq_epi32(_mm_castps_si128(B), negativeZero));
                        exact = _mm_movemask_ps(_mm_castsi128_ps(zeros)) == 0;
                    }
                    if (!exact)
                    {
                        alignas(16) float a[4], b[4];
                        for (int f = 0; f < 4; ++f)
                        {
                            const int jf = at[f];
                            const int jp = jf == 0 ? length - 1 : jf - 1;
                            const int jn = jf + 1 == length ? 0 : jf + 1;
                            a[f] = line[jf] + line[jp] * 0.0f;
                            b[f] = line[jn] + line[jf] * 0.0f;
                        }
                        A = _mm_load_ps(a);
                        B = _mm_load_ps(b);
                    }
                    const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(one, w), B), _mm_mul_ps(A, w));
                    _mm_storeu_ps(out, _mm_mul_ps(y, _mm_set1_ps(gain)));
                    _mm_storeu_ps(line + k + 1, _mm_add_ps(_mm_mul_ps(y, feedback4), x));
                    k += 4;
                };

                const int end = n + 4 * groups;
                for (; n < end; n += 4)
                {
                    const int i = start + n;
                    const __m128i index = _mm_add_epi32(_mm_set1_epi32(i), steps);
                    const __m128 done = _mm_cvtepi32_ps(index);
                    const __m128 left = _mm_cvtepi32_ps(_mm_sub_epi32(blockFrames4, index));
                    const __m128 xl = _mm_loadu_ps(inl + n);
                    const __m128 xr = _mm_loadu_ps(inr + n);
                    const __m128 tl = _mm_add_ps(_mm_mul_ps(keep4, xl), _mm_mul_ps(cross4, xr));
                    const __m128 tr = _mm_add_ps(_mm_mul_ps(keep4, xr), _mm_mul_ps(cross4, xl));
                    channel(linel, kl, froml, tol, done, left, tl, gainl, outl + n);
                    channel(liner, kr, fromr, tor, done, left, tr, gainr, outr + n);
                }
                continue;
            }
        }
#endif
        const int i = start + n;
        const float xL = inl[n];
        const float xR = inr[n];
        const float tL = keep * xL + cross * xR;
        const float tR = keep * xR + cross * xL;
        const float done = static_cast<float>(i);
        const float left = static_cast<float>(buffersize - i);
        frame(linel, kl, froml, tol, done, left, tL, gainl, outl + n);
        frame(liner, kr, fromr, tor, done, left, tR, gainr, outr + n);
        ++n;
    }
    dlk = kl;
    drk = kr;
}

void Chorus::cleanup()
{
    std::fill(delaySample.l, delaySample.l + maxdelay, 0.0f);
    std::fill(delaySample.r, delaySample.r + maxdelay, 0.0f);
}

void Chorus::setdepth(unsigned char Pdepth_)
{
    Pdepth = Pdepth_;
    depth = (powf(8.0f, Pdepth * 0.015748031f) - 1.0f) * 0.001f; // 2/127; ms to s
}

void Chorus::setdelay(unsigned char Pdelay_)
{
    Pdelay = Pdelay_;
    delay = (exp10f(Pdelay * 0.015748031f) - 1.0f) * 0.001f; // 2/127; ms to s
}

void Chorus::setfb(unsigned char Pfb_)
{
    Pfb = Pfb_;
    // 64.1 rather than 64 keeps byte 0 short of a loop gain of -1.
    fb = static_cast<float>(Pfb - 64) * 0.0156006245f; // 1/64.1
}

void Chorus::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    outvolume = Pvolume * 0.007874016f; // 1/127
    volume = insertion ? outvolume : 1.0f;
}

void Chorus::setpreset(unsigned char npreset)
{
    npreset = applypresetrow(presets, npreset);
    Ppreset = npreset;
}

void Chorus::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
        case 0: setvolume(value); break;
        case 1: setpanning(value); break;
        case 2:
        case 3:
        case 4:
        case 5: lfo.setpar(npar - 2, value); break;
        case 6: setdepth(value); break;
        case 7: setdelay(value); break;
        case 8: setfb(value); break;
        case 9: setlrcross(value); break;
        case 10: Pflangemode = std::min<unsigned char>(value, 1); break;
        case 11: Poutsub = std::min<unsigned char>(value, 1); break;
        default: break;
    }
}

unsigned char Chorus::getpar(int npar) const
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
        case 7: return Pdelay;
        case 8: return Pfb;
        case 9: return Plrcross;
        case 10: return Pflangemode;
        case 11: return Poutsub;
        default: return 0;
    }
}
