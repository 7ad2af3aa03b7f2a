#include "Effect/Reverb.h"

#include "DSP/AnalogFilter.h"
#include "DSP/AnalogFilterPair.h"
#include "DSP/Unison.h"
#include "Misc/Util.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

//! samples truncated toward zero. Lengths past int (sample rates of many
//! megahertz) are lengths no pool can hold, and stay so instead of wrapping.
int truncated(float samples)
{
    // INT_MAX has no exact float, so the test is against 2^31, the first value whose conversion to
    // int would be undefined.
    return samples >= 2147483648.0f ? INT_MAX : static_cast<int>(samples); // 2^31
}

//! Samples in a comb or all-pass line of the given length.
int lineSamples(float length) { return length < 10.0f ? 10 : truncated(length); }

constexpr float allpassGain = 0.699999988f; // 0.7

// Four frames at a time where no frame reads what another writes: each lane
// does the single-precision operations of its frame in the same order, so
// the numbers are those of one frame at a time, with fewer instructions.
using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* p)
{
    // Copying through memcpy lets p have any alignment, which is needed because runs start at
    // arbitrary line positions.
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

//! Walks frames samples of a circular line from pos in runs that end where
//! it wraps, so the loops inside carry no wrap test: run(line + pos, frame,
//! n) for each run. Returns the position after the last frame.
template <class Run>
int walkline(float* line, int pos, int length, int frames, Run&& run)
{
    for (int i = 0; i < frames;)
    {
        const int n = std::min(frames - i, length - pos);
        run(line + pos, i, n);
        i += n;
        pos += n;
        if (pos >= length)
            pos = 0;
    }
    return pos;
}

#if defined(__SSE2__)

//! Four lines of a channel (four combs or the four all-passes), every one
//! present, as the passes below run them.
struct FourLines
{
    float* const* line;
    int* pos;
    const int* length;
};

//! Runs a pass over frames frames of four lines: grouped(i, n) for n frames
//! from frame i (n a multiple of four) in which no line wraps, single(i) for
//! each frame left over before a wrap (the wrapping frame included) or
//! before the end. grouped leaves the positions for this to advance; single
//! advances and wraps them itself.
template <class Grouped, class Single>
void betweenwraps(const FourLines& lines, int frames, Grouped&& grouped, Single&& single)
{
    for (int i = 0; i < frames;)
    {
        int run = frames - i;
        for (int j = 0; j < 4; ++j)
            run = std::min(run, lines.length[j] - lines.pos[j]);
        const int n = run & ~3;
        if (n > 0)
        {
            grouped(i, n);
            for (int j = 0; j < 4; ++j)
            {
                lines.pos[j] += n;
                if (lines.pos[j] >= lines.length[j])
                    lines.pos[j] = 0;
            }
            i += n;
        }
        for (int r = n; r < run; ++r, ++i)
            single(i);
    }
}

//! The sample of line j at its position, the position then advanced.
float& nextsample(const FourLines& lines, int j)
{
    float& s = lines.line[j][lines.pos[j]];
    if (++lines.pos[j] >= lines.length[j])
        lines.pos[j] = 0;
    return s;
}

//! Four combs of a channel over frames frames, adding their outputs in comb
//! order into out (First: into zero, out's contents unread). Four frames at
//! a time between wraps: a line of at least four samples never reads within
//! a group what the group writes, so only the damping low-passes carry from
//! frame to frame, and they run with the four combs side by side in the
//! lanes, the lines' rows of frames turned into frames of the combs and back.
template <bool First>
void fourcombs(const FourLines& combs, const float* feedbacks, float* lowpasses, float damping,
               float* out, const float* mono, int frames)
{
    const float undamping = 1.0f - damping;
    const auto grouped = [&](int i, int n) {
        float* const l0 = combs.line[0] + combs.pos[0];
        float* const l1 = combs.line[1] + combs.pos[1];
        float* const l2 = combs.line[2] + combs.pos[2];
        float* const l3 = combs.line[3] + combs.pos[3];
        const float* const m = mono + i;
        float* const o = out + i;
        const __m128 damp = _mm_set1_ps(damping);
        const __m128 undamp = _mm_set1_ps(undamping);
        const __m128 feedback = _mm_loadu_ps(feedbacks);
        const auto fed = [&](__m128 f) { return _mm_mul_ps(_mm_mul_ps(f, feedback), undamp); };
        __m128 lowpass = _mm_loadu_ps(lowpasses);
#pragma GCC unroll 4
        for (int k = 0; k < n; k += 4)
        {
            __m128 f0 = _mm_loadu_ps(l0 + k);
            __m128 f1 = _mm_loadu_ps(l1 + k);
            __m128 f2 = _mm_loadu_ps(l2 + k);
            __m128 f3 = _mm_loadu_ps(l3 + k);
            _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
            __m128 y0 = _mm_add_ps(_mm_mul_ps(damp, lowpass), fed(f0));
            __m128 y1 = _mm_add_ps(_mm_mul_ps(damp, y0), fed(f1));
            __m128 y2 = _mm_add_ps(_mm_mul_ps(damp, y1), fed(f2));
            __m128 y3 = _mm_add_ps(_mm_mul_ps(damp, y2), fed(f3));
            lowpass = y3;
            _MM_TRANSPOSE4_PS(y0, y1, y2, y3);
            // Zero plus the first comb, not the first comb alone: a sum
            // starting from a cleared output turns -0 into +0.
            __m128 ok = First ? _mm_setzero_ps() : _mm_loadu_ps(o + k);
            ok = _mm_add_ps(ok, y0);
            ok = _mm_add_ps(ok, y1);
            ok = _mm_add_ps(ok, y2);
            ok = _mm_add_ps(ok, y3);
            _mm_storeu_ps(o + k, ok);
            // The sum done, each comb's outputs can take the input in place.
            const __m128 mk = _mm_loadu_ps(m + k);
            _mm_storeu_ps(l0 + k, _mm_add_ps(y0, mk));
            _mm_storeu_ps(l1 + k, _mm_add_ps(y1, mk));
            _mm_storeu_ps(l2 + k, _mm_add_ps(y2, mk));
            _mm_storeu_ps(l3 + k, _mm_add_ps(y3, mk));
        }
        _mm_storeu_ps(lowpasses, lowpass);
    };
    const auto single = [&](int i) {
        float o = First ? 0.0f : out[i];
        for (int j = 0; j < 4; ++j)
        {
            float& s = nextsample(combs, j);
            float y = feedbacks[j] * s;
            y = damping * lowpasses[j] + undamping * y;
            lowpasses[j] = y;
            s = mono[i] + y;
            o = o + y;
        }
        out[i] = o;
    };
    betweenwraps(combs, frames, grouped, single);
}

//! out through the channel's four all-passes in series, then times gain,
//! four frames at a time between wraps.
void fourallpasses(const FourLines& allpasses, float gain, float* out, int frames)
{
    const auto grouped = [&](int i, int n) {
        float* const l0 = allpasses.line[0] + allpasses.pos[0];
        float* const l1 = allpasses.line[1] + allpasses.pos[1];
        float* const l2 = allpasses.line[2] + allpasses.pos[2];
        float* const l3 = allpasses.line[3] + allpasses.pos[3];
        float* const o = out + i;
        const __m128 g = _mm_set1_ps(allpassGain);
        const __m128 outgain = _mm_set1_ps(gain);
        const auto allpass = [&](float* l, __m128 x) {
            const __m128 t = _mm_loadu_ps(l);
            const __m128 v = _mm_add_ps(_mm_mul_ps(t, g), x);
            _mm_storeu_ps(l, v);
            return _mm_sub_ps(t, _mm_mul_ps(v, g));
        };
#pragma GCC unroll 4
        for (int k = 0; k < n; k += 4)
        {
            __m128 ok = _mm_loadu_ps(o + k);
            ok = allpass(l0 + k, ok);
            ok = allpass(l1 + k, ok);
            ok = allpass(l2 + k, ok);
            ok = allpass(l3 + k, ok);
            _mm_storeu_ps(o + k, _mm_mul_ps(ok, outgain));
        }
    };
    const auto single = [&](int i) {
        float o = out[i];
        for (int j = 0; j < 4; ++j)
        {
            float& s = nextsample(allpasses, j);
            const float t = s;
            const float v = t * allpassGain + o;
            s = v;
            o = t - v * allpassGain;
        }
        out[i] = o * gain;
    };
    betweenwraps(allpasses, frames, grouped, single);
}

#endif

} // namespace

Reverb::Reverb(EffectParams pars)
    : Effect(pars), Pvolume(48), Ptime(64), Pidelay(40), Pidelayfb(0), Plpf(127), Phpf(0),
      Plohidamp(80), Ptype(1), Proomsize(64), Pbandwidth(30), idelayLength(0), idelayPos(0),
      dampFactor(0.0f), idelayFeedback(0.0f), roomSizeFactor(1.0f), roomSizeGain(1.0f),
      bandwidthStage(nullptr), idelayLine(nullptr), lowpass(nullptr), highpass(nullptr)
{
    // These draws only advance the generator: the program's type and room
    // size replace every length.
    for (int j = 0; j < combCount; ++j)
    {
        combLength[j] = 800 + static_cast<int>(SYNTH_T::numRandom() * 1400.0f);
        combPos[j] = 0;
        combLowpass[j] = 0.0f;
        combFeedback[j] = -0.970000029f;
        combLine[j] = nullptr;
    }
    for (int j = 0; j < allpassCount; ++j)
    {
        allpassLength[j] = 500 + static_cast<int>(SYNTH_T::numRandom() * 500.0f);
        allpassPos[j] = 0;
        allpassLine[j] = nullptr;
    }

    try
    {
        setpreset(Ppreset);
    }
    catch (...)
    {
        // The destructor does not run for a half-built effect.
        release();
        throw;
    }
    // setidelay does not fill a line it has just taken, so this pass makes every line start
    // silent.
    cleanup();
}

Reverb::~Reverb() { release(); }

void Reverb::release()
{
    memory.devalloc(idelayLine);
    memory.dealloc(highpass);
    memory.dealloc(lowpass);
    for (float*& line : allpassLine)
        memory.devalloc(line);
    for (float*& line : combLine)
        memory.devalloc(line);
    memory.dealloc(bandwidthStage);
}

void Reverb::cleanup()
{
    for (int j = 0; j < combCount; ++j)
    {
        // The damping state is part of the comb's loop: left as it was, it would feed the old tail
        // into an emptied line.
        combLowpass[j] = 0.0f;
        if (combLine[j] != nullptr)
            std::fill(combLine[j], combLine[j] + combLength[j], 0.0f);
    }
    for (int j = 0; j < allpassCount; ++j)
        if (allpassLine[j] != nullptr)
            std::fill(allpassLine[j], allpassLine[j] + allpassLength[j], 0.0f);
    if (idelayLine != nullptr)
        std::fill(idelayLine, idelayLine + idelayLength, 0.0f);
    if (highpass != nullptr)
        highpass->cleanup();
    if (lowpass != nullptr)
        lowpass->cleanup();
}

void Reverb::processmono(int ch, float* output, const float* mono, int frames, float gain)
{
#if defined(__SSE2__)
    const auto present = [](const float* line) { return line != nullptr; };
    if (std::all_of(combLine + 8 * ch, combLine + 8 * ch + 8, present)
        && std::all_of(allpassLine + 4 * ch, allpassLine + 4 * ch + 4, present))
    {
        // Each set of four lines runs over the range on its own, so that
        // one line's wrap splits only its own set's groups of frames.
        const auto lines = [](float* const* line, int* pos, const int* length) {
            return FourLines{line, pos, length};
        };
        const int c = 8 * ch;
        fourcombs<true>(lines(combLine + c, combPos + c, combLength + c), combFeedback + c,
                        combLowpass + c, dampFactor, output, mono, frames);
        fourcombs<false>(lines(combLine + c + 4, combPos + c + 4, combLength + c + 4),
                         combFeedback + c + 4, combLowpass + c + 4, dampFactor, output, mono,
                         frames);
        const int a = 4 * ch;
        fourallpasses(lines(allpassLine + a, allpassPos + a, allpassLength + a), gain, output,
                      frames);
        return;
    }
#endif
    // A channel with a line missing (a change the pool could not meet) runs
    // what it has, line by line, into the cleared output.
    std::fill(output, output + frames, 0.0f);
    const float damp = dampFactor;
    const float undamp = 1.0f - damp;
    for (int j = ch * 8; j < ch * 8 + 8; ++j)
    {
        if (combLine[j] == nullptr)
            continue;
        const float fb = combFeedback[j];
        float lowpassState = combLowpass[j];
        combPos[j] = walkline(combLine[j], combPos[j], combLength[j], frames,
                              [&](float* l, int at, int run) {
            const float* const m = mono + at;
            float* const o = output + at;
            int r = 0;
            // Only the damping low-pass carries from frame to frame.
            for (; r + 4 <= run; r += 4)
            {
                const Float4 fed = load4(l + r) * fb * undamp;
                const float y0 = damp * lowpassState + fed[0];
                const float y1 = damp * y0 + fed[1];
                const float y2 = damp * y1 + fed[2];
                const float y3 = damp * y2 + fed[3];
                lowpassState = y3;
                const Float4 y = {y0, y1, y2, y3};
                store4(l + r, load4(m + r) + y);
                store4(o + r, load4(o + r) + y);
            }
            for (; r < run; ++r)
            {
                float y = fb * l[r];
                y = damp * lowpassState + undamp * y;
                lowpassState = y;
                l[r] = m[r] + y;
                o[r] += y;
            }
        });
        combLowpass[j] = lowpassState;
    }

    for (int j = ch * 4; j < ch * 4 + 4; ++j)
    {
        if (allpassLine[j] == nullptr)
            continue;
        allpassPos[j] = walkline(allpassLine[j], allpassPos[j], allpassLength[j], frames,
                                 [&](float* l, int at, int run) {
            float* const o = output + at;
            int r = 0;
            for (; r + 4 <= run; r += 4)
            {
                const Float4 t = load4(l + r);
                const Float4 v = t * allpassGain + load4(o + r);
                store4(l + r, v);
                store4(o + r, t - v * allpassGain);
            }
            for (; r < run; ++r)
            {
                const float t = l[r];
                const float v = t * allpassGain + o[r];
                l[r] = v;
                o[r] = t - v * allpassGain;
            }
        });
    }
    scaleSignal(output, static_cast<size_t>(frames), gain);
}

void Reverb::outrange(const Stereo<float*>& input, int start, int frames)
{
    // One over the eight combs of a channel, and the room's loudness.
    float gainL = roomSizeGain * 0.125f * pangainL;
    float gainR = roomSizeGain * 0.125f * pangainR;
    if (insertion)
    {
        gainL *= 2.0f;
        gainR *= 2.0f;
    }

    float mono[monoChunkFrames];
    for (int done = 0; done < frames;)
    {
        const int n = std::min(monoChunkFrames, frames - done);
        const int at = start + done;
        // Read before anything is written: the input may be the output.
        const float* const inl = input.l + done;
        const float* const inr = input.r + done;
        int k = 0;
        for (; k + 4 <= n; k += 4)
            store4(mono + k, (load4(inr + k) + load4(inl + k)) * 0.5f);
        for (; k < n; ++k)
            mono[k] = (inr[k] + inl[k]) * 0.5f;

        float* const outl = efxoutl + at;
        float* const outr = efxoutr + at;
        done += n;
        if (Pvolume == 0 && insertion)
        {
            std::fill(outl, outl + n, 0.0f);
            std::fill(outr, outr + n, 0.0f);
            continue;
        }

        if (idelayLine != nullptr)
            initialdelay(mono, n);
        if (bandwidthStage != nullptr)
            bandwidthStage->processRange(at, n, mono);
        AnalogFilterPair::filteroutrange(lowpass, highpass, mono, at, n);

        processmono(0, outl, mono, n, gainL);
        processmono(1, outr, mono, n, gainR);
    }
}

void Reverb::initialdelay(float* mono, int frames)
{
    // The delayed signal replaces the input, so nothing reaches the combs before one line length
    // has passed. A feedback of 0.5 turns a single 1 into 1, 0.5, 0.25 and so on, one line length
    // apart.
    const float fb = idelayFeedback;
    idelayPos = walkline(idelayLine, idelayPos, idelayLength, frames, [&](float* l, int at, int run) {
        float* const m = mono + at;
        int r = 0;
        // This line can be as short as 2 samples; its runs are then shorter than four and go to
        // the scalar loop, so a group of four never spans a cell twice.
        for (; r + 4 <= run; r += 4)
        {
            const Float4 y = load4(l + r);
            store4(l + r, fb * y + load4(m + r));
            store4(m + r, y);
        }
        for (; r < run; ++r)
        {
            const float y = l[r];
            l[r] = fb * y + m[r];
            m[r] = y;
        }
    });
}

void Reverb::computefeedbacks()
{
    // Runs from 0.03 s at byte 0 to about 59 s at 127, so the division below never meets zero.
    const float seconds = powf(60.0f, Ptime * 0.007874016f) - 0.970000029f; // 1/127
    const float ln60dB = logf(0.00100000005f); // a fall of 60 dB
    // A signal passes comb j once every combLength[j] / samplerate_f seconds, so longer combs need
    // more loss per pass to fade at the same rate. For 1116 samples at 44100 Hz and time byte 64
    // (about 6.9 s) the result is about -0.975; the minus sign flips the polarity on each pass.
    for (int j = 0; j < combCount; ++j)
        combFeedback[j] =
            -expf((static_cast<float>(combLength[j]) / samplerate_f) * ln60dB / seconds);
}

void Reverb::settype(unsigned char Ptype_)
{
    // The clamp also keeps the row index inside the tuning tables.
    Ptype = std::min<unsigned char>(Ptype_, 2);
    const float rateScale = samplerate_f * 2.26757365e-05f; // 1/44100

    const auto resize = [this](float*& line, int& length, int samples) {
        // A line of unchanged length is kept, old samples included, and relies on the cleanup at
        // the end of settype to be emptied.
        if (samples == length && line != nullptr)
            return;
        // The length is stored before the request, so after a refused one it already matches, and
        // only the null test above makes the next call try again. The old line goes back first, so
        // the pool need not hold both at once.
        length = samples;
        memory.devalloc(line);
        line = memory.valloc<float>(static_cast<size_t>(samples));
    };

    for (int j = 0; j < combCount; ++j)
    {
        const float base =
            Ptype == 0 ? static_cast<float>(800 + static_cast<int>(SYNTH_T::numRandom() * 1400.0f))
                       : static_cast<float>(combtunings[Ptype][j % 8]);
        // The 23 extra samples are added after the room scaling but before the rate scaling, so
        // the offset between channels lasts the same time in any room. At 48000 Hz, type 1 and
        // room factor 1, comb 0 gets 1214 samples and comb 8 gets 1239.
        float length = base * roomSizeFactor;
        if (j >= 8)
            length += 23.0f; // the second channel's combs
        length *= rateScale;
        // A position kept from a longer line could lie beyond the end of the new one.
        combPos[j] = 0;
        combLowpass[j] = 0.0f;
        resize(combLine[j], combLength[j], lineSamples(length));
    }
    for (int j = 0; j < allpassCount; ++j)
    {
        const float base =
            Ptype == 0 ? static_cast<float>(500 + static_cast<int>(SYNTH_T::numRandom() * 500.0f))
                       : static_cast<float>(aptunings[Ptype][j % 4]);
        float length = base * roomSizeFactor;
        if (j >= 4)
            length += 23.0f; // the second channel's all-passes
        length *= rateScale;
        allpassPos[j] = 0;
        resize(allpassLine[j], allpassLength[j], lineSamples(length));
    }

    memory.dealloc(bandwidthStage);
    if (Ptype == 2)
    {
        bandwidthStage = memory.alloc<Unison>(&memory, buffersize / 4 + 1, 2.0f, samplerate_f);
        try
        {
            bandwidthStage->setSize(50);
        }
        catch (...)
        {
            // A stage without voices is no stage.
            memory.dealloc(bandwidthStage);
            throw;
        }
        bandwidthStage->setBaseFrequency(1.0f);
    }

    // Must follow the resizing, since it reads the new lengths.
    computefeedbacks();
    cleanup();
}

void Reverb::tunefilter(AnalogFilter*& filter, unsigned char type, bool on, float topHz,
                        float offsetHz, unsigned char v)
{
    if (!on)
    {
        memory.dealloc(filter);
        return;
    }
    // The square root spreads the low settings over more of the range. The low-pass sits at 41 Hz
    // for byte 0 and near 1364 Hz for 64; the high-pass reaches 10020 Hz at 127.
    const float fr = expf(logf(topHz) * sqrtf(v * 0.007874016f)) + offsetHz; // 1/127
    if (filter != nullptr)
        filter->setfreq(fr);
    else
        filter = memory.alloc<AnalogFilter>(type, fr, 1, 0, samplerate, buffersize);
}

void Reverb::setlpf(unsigned char Plpf_)
{
    Plpf = Plpf_;
    tunefilter(lowpass, 2, Plpf != 127, 25000.0f, 40.0f, Plpf); // two-pole low-pass
}

void Reverb::sethpf(unsigned char Phpf_)
{
    Phpf = Phpf_;
    tunefilter(highpass, 3, Phpf != 0, 10000.0f, 20.0f, Phpf); // two-pole high-pass
}

void Reverb::setvolume(unsigned char Pvolume_)
{
    Pvolume = Pvolume_;
    const float x = Pvolume * 0.007874016f; // 1/127
    if (insertion)
    {
        // As an insertion effect, byte 0 is true silence. Clearing here keeps the old tail from
        // resuming when the volume is raised again, because outrange stops advancing the lines.
        outvolume = volume = x;
        if (Pvolume == 0)
            cleanup();
    }
    else
    {
        // Byte 0 still gives 0.04 here, so outrange keeps processing at that setting; byte 64
        // gives about 0.41.
        outvolume = 4.0f * powf(0.00999999978f, 1.0f - x); // 0.04 .. 4
        volume = 1.0f;
    }
}

void Reverb::settime(unsigned char Ptime_)
{
    Ptime = Ptime_;
    computefeedbacks();
}

void Reverb::setidelay(unsigned char Pidelay_)
{
    Pidelay = Pidelay_;
    const float x = Pidelay * 0.393700778f; // 50/127
    // The delay is x * x - 1 milliseconds: byte 24 gives about 88.3 ms, or 3893 samples at 44100
    // Hz, and 127 gives about 2.5 s. Bytes 0 to 2 come out negative, which means no line.
    const int length = truncated((x * x - 1.0f) * 0.00100000005f * samplerate_f);
    // The same length again still takes the line a failed change left missing.
    if (length == idelayLength && (idelayLine != nullptr || length < 2))
        return;
    memory.devalloc(idelayLine);
    idelayLength = length;
    if (length >= 2)
    {
        // The old position may lie past the end of a shorter line.
        idelayPos = 0;
        idelayLine = memory.valloc<float>(static_cast<size_t>(length));
    }
}

void Reverb::setidelayfb(unsigned char Pidelayfb_)
{
    Pidelayfb = Pidelayfb_;
    // Dividing by 128 keeps the largest feedback at 127/128, below 1, so the echoes die away.
    idelayFeedback = Pidelayfb * 0.0078125f; // 1/128
}

void Reverb::setlohidamp(unsigned char Plohidamp_)
{
    Plohidamp = std::max<unsigned char>(Plohidamp_, 64);
    if (Plohidamp == 64)
    {
        dampFactor = 0.0f;
        return;
    }
    // The divisor is slightly above 64, and byte 127 gives a factor of about 0.966. Staying below
    // 1 leaves the comb loop some of its fresh signal.
    const float x = static_cast<float>(Plohidamp - 64) * 0.0156006245f; // 1/64.1
    dampFactor = x * x;
}

void Reverb::setroomsize(unsigned char Proomsize_)
{
    Proomsize = Proomsize_ == 0 ? 64 : Proomsize_;
    const float c = static_cast<float>(Proomsize - 64);
    // The exponent is steeper above 64 than below it: 32 gives 10^-0.5, about 0.32 times the
    // length, 64 gives 1, and 96 gives 10 times.
    float x = c * 0.015625f; // 1/64
    if (x > 0.0f)
        x = c * 0.03125f; // 1/32
    roomSizeFactor = exp10f(x);
    roomSizeGain = sqrtf(roomSizeFactor);
    // The lengths contain the room factor, so the lines are rebuilt for the current type; for type
    // 0 this also draws new random lengths.
    settype(Ptype);
}

void Reverb::setbandwidth(unsigned char Pbandwidth_)
{
    Pbandwidth = Pbandwidth_;
    if (bandwidthStage == nullptr)
        return;
    // Squaring gives finer control at the low end: byte 20 gives about 5 cents.
    const float v = Pbandwidth * 0.007874016f; // 1/127
    bandwidthStage->setBandwidth(v * v * 200.0f); // 0..200 cents
}

void Reverb::setpreset(unsigned char npreset)
{
    npreset = applypresetrow(presets, npreset);
    // The table's volumes are halved for an insertion effect, so 80 becomes 40.
    if (insertion)
        changepar(0, presets[npreset][0] >> 1);
    // Reached only if every change succeeded; an exception skips this assignment.
    Ppreset = npreset;
}

void Reverb::changepar(int npar, unsigned char value)
{
    switch (npar)
    {
        case 0: setvolume(value); break;
        case 1: setpanning(static_cast<char>(value)); break;
        case 2: settime(value); break;
        case 3: setidelay(value); break;
        case 4: setidelayfb(value); break;
        case 7: setlpf(value); break;
        case 8: sethpf(value); break;
        case 9: setlohidamp(value); break;
        case 10: settype(value); break;
        case 11: setroomsize(value); break;
        case 12: setbandwidth(value); break;
        default: break;
    }
}

unsigned char Reverb::getpar(int npar) const
{
    // Returns the bytes as the setters stored them, not always as written: damping reads at least
    // 64, type at most 2, and a room size written as 0 reads 64. The unused indices 5 and 6 read
    // 0.
    switch (npar)
    {
        case 0: return Pvolume;
        case 1: return static_cast<unsigned char>(Ppanning);
        case 2: return Ptime;
        case 3: return Pidelay;
        case 4: return Pidelayfb;
        case 7: return Plpf;
        case 8: return Phpf;
        case 9: return Plohidamp;
        case 10: return Ptype;
        case 11: return Proomsize;
        case 12: return Pbandwidth;
        default: return 0;
    }
}
