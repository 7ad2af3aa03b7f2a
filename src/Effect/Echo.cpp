/*
 * Runs a stereo echo on one circular line per channel. For each frame it reads both lines, crosses
 * them, outputs the result doubled, and writes the input minus the feedback, smoothed by a
 * one-pole low-pass, delta samples ahead of the read position. Frames go in groups of four where
 * SSE2 and the delays allow, otherwise singly, with the same arithmetic and shared positions and
 * filter states. Setting either delay parameter clears the lines, so it cuts off echoes still
 * sounding.
 */
#include "Effect/Echo.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

Echo::Echo(EffectParams pars)
    : Effect(pars), Pvolume(50), Pdelay(60), Plrdelay(100), Pfb(40), Phidamp(60), fb(0.0f),
      hidamp(0.0f), lrdelay(0.0f), avgDelay(0.0f), delay(nullptr, nullptr), old(0.0f), pos(0),
      delta(1), ndelta(1)
{
    // Stands outside the try block: if this request raises, there is nothing to give back yet.
    delay.l = memory.valloc<float>(lineLength());
    try
    {
        delay.r = memory.valloc<float>(lineLength());
    }
    catch (...)
    {
        // The destructor does not run for a half-built effect.
        memory.devalloc(delay.l);
        throw;
    }
    cleanup();
    // Targets from the still-zero delay times, without clearing a second time.
    ndelta.l = std::max(1, static_cast<int>((avgDelay - lrdelay) * samplerate_f));
    ndelta.r = std::max(1, static_cast<int>((lrdelay + avgDelay) * samplerate_f));
    delta = ndelta;
    setpreset(Ppreset);
}

Echo::~Echo()
{
    memory.devalloc(delay.l);
    memory.devalloc(delay.r);
}

// Clears each line over its full length, so the cost grows with the line. The positions may stay
// where they are, since a line of zeros reads the same from anywhere.
void Echo::cleanup()
{
    const unsigned int length = lineLength();
    std::fill(delay.l, delay.l + length, 0.0f);
    std::fill(delay.r, delay.r + length, 0.0f);
    old.l = old.r = 0.0f;
}

// Samples already in the lines were placed for the old delays, so they are dropped before the new
// ones apply. With delay byte 60 and difference byte 100 the left delay is about 676 ms and the
// right about 741 ms. Where the difference exceeds the average, one side would come out negative
// and is raised to 1 sample.
void Echo::initdelays()
{
    cleanup();
    ndelta.l = std::max(1, static_cast<int>((avgDelay - lrdelay) * samplerate_f));
    ndelta.r = std::max(1, static_cast<int>((lrdelay + avgDelay) * samplerate_f));
    delta = ndelta;
}

namespace {

//! Index plus distance, wrapped once or twice into a line of length samples;
//! index < length and distance < 2 * length.
inline unsigned int wrapped(unsigned int index, unsigned int distance, unsigned int length)
{
    // Two conditional subtractions take the place of a division. With length 100, index 90 and
    // distance 150 the sum 240 becomes 140 and then 40.
    unsigned int at = index + distance;
    if (at >= length)
        at -= length;
    if (at >= length)
        at -= length;
    return at;
}

//! Samples from a write until the read of what it wrote: a delay of a whole
//! line is read back a line later, a longer one wraps.
inline unsigned int readDistance(unsigned int delay, unsigned int length)
{
    // For a line of 100, a delay of 100 lands on the slot just read and returns 100 frames later,
    // while a delay of 103 is read back after only 3.
    const unsigned int within = wrapped(0, delay, length);
    return within == 0 ? length : within;
}

} // namespace

// input is indexed from the start of the range, the output buffers from the start of the block.
// Positions and filter states live in locals during the loop and are stored at the end, so the
// next range continues seamlessly.
void Echo::outrange(const Stereo<float*>& input, int start, int frames)
{
    const unsigned int length = lineLength();
    float* const linel = delay.l;
    float* const liner = delay.r;
    const float* const inl = input.l;
    const float* const inr = input.r;
    float* const outl = efxoutl + start;
    float* const outr = efxoutr + start;
    const float cross = lrcross;
    const float keep = 1.0f - cross;
    const float damp = hidamp;
    const float hold = 1.0f - damp;
    const float feedback = fb;
    const float gainl = pangainL;
    const float gainr = pangainR;

    // Every change of the targets sets the delays at once, so they glide
    // only if something ever sets them apart.
    const bool steady = delta.l == ndelta.l && delta.r == ndelta.r;
    unsigned int posl = static_cast<unsigned int>(pos.l);
    unsigned int posr = static_cast<unsigned int>(pos.r);
    // The write position is derived from the read position and the delay, so only the read
    // position has to be kept between calls.
    unsigned int writel = wrapped(posl, static_cast<unsigned int>(delta.l), length);
    unsigned int writer = wrapped(posr, static_cast<unsigned int>(delta.r), length);
    float oldl = old.l;
    float oldr = old.r;

#if defined(__SSE2__)
    // Four frames at once when none of them reads what another one writes:
    // every write is read back four frames later or more.
    const bool grouped = steady && readDistance(static_cast<unsigned int>(delta.l), length) >= 4
                         && readDistance(static_cast<unsigned int>(delta.r), length) >= 4;
#endif
    int i = 0;
    while (i < frames)
    {
#if defined(__SSE2__)
        // A group loads four delayed samples before it stores four new ones. At a distance of 3
        // its last frame would need what its first one writes, hence the minimum of 4.
        if (grouped)
        {
            // Whole groups up to the first line end that any of the four
            // positions meets; that one goes frame by frame below.
            const unsigned int room = std::min(std::min(length - posl, length - posr),
                                               std::min(length - writel, length - writer));
            // With length 100 and the nearest position at 90, room is 10: two groups run, then two
            // single frames cross the line end, and groups can resume.
            const int groups = static_cast<int>(std::min(room, static_cast<unsigned int>(frames - i)) / 4);
            if (groups > 0)
            {
                const __m128 keep4 = _mm_set1_ps(keep);
                const __m128 cross4 = _mm_set1_ps(cross);
                const __m128 two = _mm_set1_ps(2.0f);
                const __m128 hold4 = _mm_set1_ps(hold);
                const __m128 damp4 = _mm_set1_ps(damp);
                const __m128 fb4 = _mm_set1_ps(feedback);
                const __m128 gainl4 = _mm_set1_ps(gainl);
                const __m128 gainr4 = _mm_set1_ps(gainr);
                // The damping filters of both channels side by side, lanes 0 and 1.
                __m128 state = _mm_setr_ps(oldl, oldr, 0.0f, 0.0f);
                const float* readl = linel + posl;
                const float* readr = liner + posr;
                float* writtenl = linel + writel;
                float* writtenr = liner + writer;
                const int end = i + 4 * groups;
                for (; i < end; i += 4)
                {
                    const __m128 xl = _mm_loadu_ps(inl + i);
                    const __m128 xr = _mm_loadu_ps(inr + i);
                    const __m128 dl = _mm_loadu_ps(readl);
                    const __m128 dr = _mm_loadu_ps(readr);
                    const __m128 l = _mm_add_ps(_mm_mul_ps(dl, keep4), _mm_mul_ps(dr, cross4));
                    // Uses the crossed l, not dl, just as the single-frame path does; otherwise
                    // the two paths would sound different.
                    const __m128 r = _mm_add_ps(_mm_mul_ps(dr, keep4), _mm_mul_ps(l, cross4));
                    _mm_storeu_ps(outl + i, _mm_mul_ps(l, two));
                    _mm_storeu_ps(outr + i, _mm_mul_ps(r, two));

                    // The part of the filter input that does not depend on the previous output, so
                    // it can be formed for four frames at once. The feedback is subtracted, so
                    // each trip round the line flips the sign.
                    const __m128 ul = _mm_mul_ps(damp4, _mm_sub_ps(_mm_mul_ps(gainl4, xl), _mm_mul_ps(l, fb4)));
                    const __m128 ur = _mm_mul_ps(damp4, _mm_sub_ps(_mm_mul_ps(gainr4, xr), _mm_mul_ps(r, fb4)));
                    // (left, right) of frames 0 and 1 in lo, of frames 2 and 3 in hi.
                    const __m128 lo = _mm_unpacklo_ps(ul, ur);
                    const __m128 hi = _mm_unpackhi_ps(ul, ur);
                    // Each filter output needs the one before it, so the four frames run one after
                    // another, with left and right in parallel. Only lanes 0 and 1 of w0 to w2 and
                    // state carry results; the upper two are ignored.
                    const __m128 w0 = _mm_add_ps(_mm_mul_ps(hold4, state), lo);
                    const __m128 w1 = _mm_add_ps(_mm_mul_ps(hold4, w0), _mm_movehl_ps(lo, lo));
                    const __m128 w2 = _mm_add_ps(_mm_mul_ps(hold4, w1), hi);
                    state = _mm_add_ps(_mm_mul_ps(hold4, w2), _mm_movehl_ps(hi, hi));
                    const __m128 first = _mm_unpacklo_ps(w0, w1);     // l0 l1 r0 r1
                    const __m128 second = _mm_unpacklo_ps(w2, state); // l2 l3 r2 r3
                    // Regroups the pairs by channel: l0 l1 l2 l3 go to the left line and r0 r1 r2
                    // r3 to the right.
                    _mm_storeu_ps(writtenl, _mm_movelh_ps(first, second));
                    _mm_storeu_ps(writtenr, _mm_movehl_ps(second, first));

                    readl += 4;
                    readr += 4;
                    writtenl += 4;
                    writtenr += 4;
                }
                // Hands the last frame's filter states to the single-frame path or to the next run
                // of groups.
                oldl = _mm_cvtss_f32(state);
                oldr = _mm_cvtss_f32(_mm_shuffle_ps(state, state, 1));
                const unsigned int advance = 4 * static_cast<unsigned int>(groups);
                // advance is at most the room left, so a position can reach length exactly, and it
                // then becomes 0.
                posl = wrapped(posl, advance, length);
                posr = wrapped(posr, advance, length);
                writel = wrapped(writel, advance, length);
                writer = wrapped(writer, advance, length);
                continue;
            }
        }
#endif
        // Both lines are read before this frame's writes: with a delay of a whole line, read and
        // write share a slot.
        float ldl = linel[posl];
        float rdl = liner[posr];
        ldl = ldl * keep + rdl * cross;
        // Crossed from the already crossed left value: at full cross both
        // channels carry the right line.
        rdl = rdl * keep + ldl * cross;

        outl[i] = ldl * 2.0f;
        outr[i] = rdl * 2.0f;

        // damp is the weight of the new input and hold that of the previous output. The stored
        // sample is already filtered, so every repeat loses more treble.
        oldl = hold * oldl + damp * (gainl * inl[i] - ldl * feedback);
        oldr = hold * oldr + damp * (gainr * inr[i] - rdl * feedback);
        linel[writel] = oldl;
        liner[writer] = oldr;

        if (++posl == length)
            posl = 0;
        if (++posr == length)
            posr = 0;
        // With constant delays the write positions just step along with the read positions.
        if (steady)
        {
            if (++writel == length)
                writel = 0;
            if (++writer == length)
                writer = 0;
        }
        else
        {
            // Moves a sixteenth of the way to the target per frame, in whole samples: 100 with
            // target 116 becomes 101. The write positions are then rebuilt from the read
            // positions, which have already advanced.
            delta.l = (15 * delta.l + ndelta.l) / 16;
            delta.r = (15 * delta.r + ndelta.r) / 16;
            writel = wrapped(posl, static_cast<unsigned int>(delta.l), length);
            writer = wrapped(posr, static_cast<unsigned int>(delta.r), length);
        }
        ++i;
    }
    pos.l = static_cast<int>(posl);
    pos.r = static_cast<int>(posr);
    old.l = oldl;
    old.r = oldr;
}

void Echo::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    const float x = Pvolume * 0.007874016f; // 1/127
    if (insertion)
    {
        outvolume = volume = x;
    }
    else
    {
        // Byte 127 gives 4, 95 about 1.25 and 0 still 0.04.
        outvolume = powf(0.01f, 1.0f - x) * 4.0f;
        volume = 1.0f;
    }
    // Empties the lines, so that raising the volume again does not bring back old echoes.
    if (Pvolume == 0)
        cleanup();
}

void Echo::setdelay(unsigned char Pdelay_)
{
    Pdelay = Pdelay_;
    avgDelay = Pdelay * 0.011811024f; // 1.5/127 s
    initdelays();
}

// Byte 64 means no difference, and the distance from it counts exponentially: 100 gives about 32
// ms and 0 gives -511 ms. A negative value lengthens the left delay and shortens the right one.
void Echo::setlrdelay(unsigned char Plrdelay_)
{
    Plrdelay = Plrdelay_;
    const float t = std::abs(static_cast<int>(Plrdelay) - 64) * 0.140625f; // 9/64
    lrdelay = (exp2f(t) - 1.0f) * 0.001f;
    if (Plrdelay < 64)
        lrdelay = -lrdelay;
    initdelays();
}

void Echo::setfb(unsigned char Pfb_)
{
    Pfb = Pfb_;
    // Dividing by 128 instead of 127 leaves byte 127 at about 0.992, just below one, so repeats
    // still die away.
    fb = Pfb * 0.0078125f; // 1/128
}

void Echo::sethidamp(unsigned char Phidamp_)
{
    Phidamp = Phidamp_;
    // Byte 0 gives 1, which passes the signal unfiltered; near 127 the weight approaches 0 and
    // hardly anything new enters the lines.
    hidamp = Phidamp * -0.007874016f + 1.0f; // 1 - v/127
}

void Echo::setpreset(unsigned char npreset)
{
    npreset = applypresetrow(presets, npreset);
    // Halves the volume the row has just set, so it has to come after it; an odd byte rounds down,
    // as 67 to 33. The fields are written directly, with the same result setvolume would give in
    // an insertion.
    if (insertion)
    {
        Pvolume = presets[npreset][0] / 2;
        outvolume = volume = Pvolume * 0.007874016f;
        if (Pvolume == 0)
            cleanup();
    }
    Ppreset = npreset;
}

// Bytes are passed on unclamped. Cases 2 and 3 silence the echo tail, as does volume 0; the others
// change the sound while the tail goes on.
void Echo::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
        case 0: setvolume(value); break;
        case 1: setpanning(value); break;
        case 2: setdelay(value); break;
        case 3: setlrdelay(value); break;
        case 4: setlrcross(value); break;
        case 5: setfb(value); break;
        case 6: sethidamp(value); break;
        default: break;
    }
}

unsigned char Echo::getpar(int npar) const
{
    switch (npar)
    {
        case 0: return Pvolume;
        case 1: return Ppanning;
        case 2: return Pdelay;
        case 3: return Plrdelay;
        case 4: return Plrcross;
        case 5: return Pfb;
        case 6: return Phidamp;
        default: return 0;
    }
}
