/*
 * Produces the wet signal of a resonant filter whose complex feedback coefficient turns with an
 * oscillator. Parameter bytes arrive through changepar, directly or from a preset row, and become
 * the factors the audio path reads; the delay byte also replaces the two rings. For audio, the
 * range with start 0 picks the block's target coefficients, and ringrange then runs the recursion,
 * with ringPos carrying the place in the rings from one range to the next. When the block ends,
 * its targets become the starting point of the next glide.
 */
#include "Effect/Alienwah.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The ring pointers start null and the length 0 because setdelay hands back the old pointers
// before it takes new ones, so they need defined values on its first call.
Alienwah::Alienwah(EffectParams pars)
    : Effect(pars), lfo(static_cast<float>(pars.srate), static_cast<float>(pars.bufsize)),
      Pvolume(0), Pdepth(0), Pfb(0), Pdelay(0), Pphase(0), fb(0.0f), depth(0.0f), phase(0.0f),
      ring(nullptr, nullptr), previous(std::complex<float>(0.0f, 0.0f)),
      current(std::complex<float>(0.0f, 0.0f)), ringPos(0),
      ringLength(0)
{
    // A failure here leaves no ring behind: setdelay returns what it took.
    setpreset(Ppreset);
    cleanup();
    // The first block glides from a real coefficient.
    previous.l = previous.r = std::complex<float>(fb, 0.0f);
}

Alienwah::~Alienwah()
{
    memory.devalloc(ring.l);
    memory.devalloc(ring.r);
}

// The ranges of a block must come in order from start 0, since only that range steps the
// oscillator; later ranges reuse the coefficients it left in current.
void Alienwah::outrange(const Stereo<float*>& input, int start, int frames)
{
    if (start == 0)
    {
        float lfol, lfor;
        lfo.effectlfoout(&lfol, &lfor);
        const float sweep = depth * 6.2831855f; // 2 pi
        // An oscillator value of 1 at full depth adds one whole turn to the fixed phase; at depth
        // 0 the angle stays at phase.
        const float angleL = lfol * sweep + phase;
        const float angleR = lfor * sweep + phase;
        current.l = std::complex<float>(fb * cosf(angleL), fb * sinf(angleL));
        current.r = std::complex<float>(fb * cosf(angleR), fb * sinf(angleR));
    }
    // The oscillator has already stepped by now, so the sweep keeps moving while there are no
    // rings.
    if (ringLength == 0)
    {
        std::fill(efxoutl + start, efxoutl + start + frames, 0.0f);
        std::fill(efxoutr + start, efxoutr + start + frames, 0.0f);
    }
    else
    {
        ringrange(input, start, frames);
    }

    // Waits for the end of the block: done after an earlier range, the rest of the block would
    // glide from its own target, and the coefficient would jump.
    if (endsblock(start, frames))
        previous = current;
}

void Alienwah::ringrange(const Stereo<float*>& input, int start, int frames)
{
    const std::complex<float> cl = current.l;
    const std::complex<float> cr = current.r;
    const std::complex<float> pl = previous.l;
    const std::complex<float> pr = previous.r;
    // Formed in double so that the input scale loses nothing before the one
    // rounding of the product.
    const double inputScale = 1.0 - static_cast<double>(std::fabs(fb));
    const double gainl = pangainL;
    const double gainr = pangainR;
    // Keeps the sign of fb, so negative feedback also inverts the output: 0.4 gives 0.5, -0.4
    // gives -0.3.
    const float outputGain = fb + 0.1f;
    const float cross = lrcross;
    const float keep = 1.0f - cross;
    const float blockLength = buffersize_f;
    std::complex<float>* const ringl = ring.l;
    std::complex<float>* const ringr = ring.r;
    const float* const inl = input.l;
    const float* const inr = input.r;
    float* const outl = efxoutl + start;
    float* const outr = efxoutr + start;
    const int length = ringLength;
    int k = ringPos;

    int n = 0;
    while (n < frames)
    {
#if defined(__SSE2__)
        // Four frames at once while they use four different entries: each
        // entry is read once and written back, and read again only a whole
        // ring later. A group never crosses the ring's end.
        const int groups = std::min(frames - n, length - k) / 4;
        if (groups > 0)
        {
            const __m128 blockLength4 = _mm_set1_ps(blockLength);
            const __m128 one = _mm_set1_ps(1.0f);
            const __m128 clre = _mm_set1_ps(cl.real()), clim = _mm_set1_ps(cl.imag());
            const __m128 crre = _mm_set1_ps(cr.real()), crim = _mm_set1_ps(cr.imag());
            const __m128 plre = _mm_set1_ps(pl.real()), plim = _mm_set1_ps(pl.imag());
            const __m128 prre = _mm_set1_ps(pr.real()), prim = _mm_set1_ps(pr.imag());
            const __m128d scale2 = _mm_set1_pd(inputScale);
            const __m128d gainl2 = _mm_set1_pd(gainl), gainr2 = _mm_set1_pd(gainr);
            const __m128 outputGain4 = _mm_set1_ps(outputGain);
            const __m128 ten = _mm_set1_ps(10.0f);
            const __m128 cross4 = _mm_set1_ps(cross), keep4 = _mm_set1_ps(keep);
            // Counts frames as integers and converts them in each group, as the single-frame code
            // does, so no rounding error builds up along the block.
            __m128i index = _mm_add_epi32(_mm_set1_epi32(start + n), _mm_setr_epi32(0, 1, 2, 3));
            const __m128i four = _mm_set1_epi32(4);

            // One channel's four frames: returns the wet values.
            auto channel = [&](float* entries, const float* in, __m128 x, __m128 y, __m128 cre,
                               __m128 cim, __m128 pre, __m128 pim, __m128d gain2) {
                // Blends last block's coefficient (weight y) with this block's (weight x), real
                // and imaginary parts apart.
                const __m128 qre = _mm_add_ps(_mm_mul_ps(x, cre), _mm_mul_ps(y, pre));
                const __m128 qim = _mm_add_ps(_mm_mul_ps(x, cim), _mm_mul_ps(y, pim));
                const __m128 e01 = _mm_loadu_ps(entries);
                const __m128 e23 = _mm_loadu_ps(entries + 4);
                // Entries lie in memory as real, imaginary, real, imaginary; the two shuffles
                // gather four real parts and four imaginary parts for the complex product.
                const __m128 ere = _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 eim = _mm_shuffle_ps(e01, e23, _MM_SHUFFLE(3, 1, 3, 1));
                const __m128 re = _mm_sub_ps(_mm_mul_ps(qre, ere), _mm_mul_ps(qim, eim));
                const __m128 im = _mm_add_ps(_mm_mul_ps(qre, eim), _mm_mul_ps(qim, ere));
                const __m128 xs = _mm_loadu_ps(in);
                // Doubles fit two to a register, so the four inputs are scaled in halves and
                // joined again after rounding to float.
                const __m128d u01 = _mm_mul_pd(gain2, _mm_mul_pd(_mm_cvtps_pd(xs), scale2));
                const __m128d u23 = _mm_mul_pd(gain2, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(xs, xs)), scale2));
                const __m128 u = _mm_movelh_ps(_mm_cvtpd_ps(u01), _mm_cvtpd_ps(u23));
                const __m128 fed = _mm_add_ps(re, u);
                // Interleaves the parts again, restoring the layout that std::complex has in the
                // ring.
                _mm_storeu_ps(entries, _mm_unpacklo_ps(fed, im));
                _mm_storeu_ps(entries + 4, _mm_unpackhi_ps(fed, im));
                return _mm_mul_ps(outputGain4, _mm_mul_ps(fed, ten));
            };

            const int end = n + 4 * groups;
            for (; n < end; n += 4)
            {
                // x runs from 0 to just short of 1: in a block of 256 the last frame has 255/256.
                // The target is reached at frame 0 of the next block, where it has become
                // previous.
                const __m128 x = _mm_div_ps(_mm_cvtepi32_ps(index), blockLength4);
                const __m128 y = _mm_sub_ps(one, x);
                index = _mm_add_epi32(index, four);
                const __m128 sl = channel(reinterpret_cast<float*>(ringl + k), inl + n, x, y, clre,
                                          clim, plre, plim, gainl2);
                const __m128 sr = channel(reinterpret_cast<float*>(ringr + k), inr + n, x, y, crre,
                                          crim, prre, prim, gainr2);
                k += 4;
                _mm_storeu_ps(outl + n, _mm_add_ps(_mm_mul_ps(cross4, sr), _mm_mul_ps(keep4, sl)));
                _mm_storeu_ps(outr + n, _mm_add_ps(_mm_mul_ps(cross4, sl), _mm_mul_ps(keep4, sr)));
            }
            // Testing for equality is enough, because groups was limited to the entries before the
            // ring's end.
            if (k == length)
                k = 0;
            // Goes back to count groups from the new k; the frames left over before the ring's or
            // the range's end fall through to the code below. A ring of 25 entered at 0 takes six
            // groups, then one single frame.
            continue;
        }
#endif
        // Same steps in the same order as the grouped code; a change to one must be made in the
        // other.
        const float x = static_cast<float>(start + n) / blockLength;
        const float y = 1.0f - x;

        const std::complex<float> ql(x * cl.real() + y * pl.real(), x * cl.imag() + y * pl.imag());
        const std::complex<float> el = ql * ringl[k];
        // In a steady resonance the loop builds up by 1 / (1 - |fb|), and the input scale cancels
        // that: at |fb| = 0.9 a tenfold rise meets a factor of 0.1.
        const float ul = static_cast<float>(gainl * (static_cast<double>(inl[n]) * inputScale));
        const float rel = el.real() + ul;
        ringl[k] = std::complex<float>(rel, el.imag());
        const float sl = outputGain * (rel * 10.0f);

        const std::complex<float> qr(x * cr.real() + y * pr.real(), x * cr.imag() + y * pr.imag());
        const std::complex<float> er = qr * ringr[k];
        const float ur = static_cast<float>(gainr * (static_cast<double>(inr[n]) * inputScale));
        const float rer = er.real() + ur;
        ringr[k] = std::complex<float>(rer, er.imag());
        const float sr = outputGain * (rer * 10.0f);

        if (++k >= length)
            k = 0;

        outl[n] = cross * sr + keep * sl;
        outr[n] = cross * sl + keep * sr;
        ++n;
    }
    ringPos = k;
}

void Alienwah::cleanup()
{
    const std::complex<float> zero(0.0f, 0.0f);
    // ringLength is 0 while a ring is absent, so nothing absent is touched.
    std::fill(ring.l, ring.l + ringLength, zero);
    std::fill(ring.r, ring.r + ringLength, zero);
    ringPos = 0;
}

void Alienwah::setdelay(unsigned char Pdelay_)
{
    // Giving the old rings back first means the pool need not hold both pairs at once, but their
    // contents are lost even if the length stays the same.
    memory.devalloc(ring.l);
    memory.devalloc(ring.r);
    // Must precede the allocations: if one throws, outrange and cleanup find a length of 0 and
    // leave the ring entries alone.
    ringLength = 0;
    ringPos = 0;

    Pdelay = std::min(Pdelay_, maxDelaySamples);
    ring.l = memory.valloc<std::complex<float>>(Pdelay);
    try
    {
        ring.r = memory.valloc<std::complex<float>>(Pdelay);
    }
    catch (...)
    {
        // One ring is no use: give it back so the pool keeps its space.
        memory.devalloc(ring.l);
        throw;
    }
    // Set only once both rings exist, and before cleanup, which clears just ringLength entries.
    ringLength = Pdelay;
    cleanup();
}

void Alienwah::setdepth(unsigned char Pdepth_)
{
    Pdepth = Pdepth_;
    depth = Pdepth * 0.007874016f; // 1/127
}

void Alienwah::setfb(unsigned char Pfb_)
{
    Pfb = Pfb_;
    // 64.1 rather than 64 keeps byte 0 short of a loop gain of 1; the floor
    // of 0.4 keeps the centre bytes resonant.
    fb = sqrtf(fabsf(static_cast<float>(Pfb - 64) * 0.0156006245f)); // 1/64.1
    if (fb < 0.4f)
        fb = 0.4f;
    // The root was taken of the magnitude, so the sign returns last. Byte 105 gives about 0.80 and
    // byte 11 about -0.91; bytes 54 to 63 all give -0.4, and 64 to 74 all give 0.4.
    if (Pfb < 64)
        fb = -fb;
}

void Alienwah::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    outvolume = Pvolume * 0.007874016f; // 1/127
    // Outside insertion use volume stays at 1 and only outvolume follows the byte.
    volume = insertion ? outvolume : 1.0f;
}

void Alienwah::setphase(unsigned char Pphase_)
{
    Pphase = Pphase_;
    // Byte 64 is no offset, byte 0 is -pi, and byte 127 falls one step short of pi.
    phase = static_cast<float>(Pphase - 64) * 0.049087387f; // pi/64
}

void Alienwah::setpreset(unsigned char npreset)
{
    npreset = applypresetrow(presets, npreset);
    // Halves the row's volume byte after the row has been applied, so the lower value stands: 127
    // becomes 63, 93 becomes 46.
    if (!insertion)
        changepar(0, presets[npreset][0] >> 1);
    Ppreset = npreset;
}

void Alienwah::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
        case 0: setvolume(value); break;
        case 1: setpanning(value); break;
        case 2:
        case 3:
        case 4:
        // Parameters 2 to 5 are the oscillator's own 0 to 3; getpar shifts them the same way.
        case 5: lfo.setpar(npar - 2, value); break;
        case 6: setdepth(value); break;
        case 7: setfb(value); break;
        case 8: setdelay(value); break;
        case 9: setlrcross(value); break;
        case 10: setphase(value); break;
        default: break;
    }
}

unsigned char Alienwah::getpar(int npar) const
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
        // Reads back the capped length, so 120 written returns 100.
        case 8: return Pdelay;
        case 9: return Plrcross;
        case 10: return Pphase;
        default: return 0;
    }
}
