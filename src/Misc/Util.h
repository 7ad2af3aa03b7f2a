#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

//! State of the library-wide pseudo-random generator: 0x1234 at load, advanced
//! by every draw of every object in this library, never reseeded. Atomic
//! because instances of one library may draw on different threads at once.
extern std::atomic<uint32_t> prng_state;
static_assert(std::atomic<uint32_t>::is_always_lock_free,
              "the oscillators draw on the audio path, which takes no lock");

//! Set when running as a plug-in; nothing reads it.
extern int isPlugin;

struct SYNTH_T
{
    //! One step of the library-wide generator, as a value in [0, 1]. Each
    //! step is indivisible: draws made at once on several threads each take
    //! their own step of the one sequence, in some order. Lock-free.
    static float numRandom()
    {
        // Relaxed: the state orders no other memory, it only must not lose
        // or repeat a step.
        uint32_t state = prng_state.load(std::memory_order_relaxed);
        uint32_t next;
        do
            next = state * 1103515245u + 12345u;
        while (!prng_state.compare_exchange_weak(state, next, std::memory_order_relaxed));
        return static_cast<float>(next & 0x7fffffffu) * 4.656613e-10f; // 2^-31
    }
};

//! Reports a failed check in the C library's assert() layout and stops the
//! process. Unlike assert() it is never compiled out: the checks that call it
//! guard against reads and builds that must never go unnoticed.
[[noreturn]] void assertionFailed(const char* expression, const char* file, int line,
                                  const char* function);

//! Negates the first len samples in place.
void invSignal(float* sig, size_t len);

//! Multiplies the first len samples by gain in place. Inline, eight at a
//! step, which the compiler turns into vector products: the filters and
//! effects run it on every block.
inline void scaleSignal(float* sig, size_t len, float gain)
{
    size_t i = 0;
    for (; i + 8 <= len; i += 8)
        for (size_t j = 0; j < 8; ++j)
            sig[i + j] *= gain;
    for (; i < len; ++i)
        sig[i] *= gain;
}

//! Circular read of a table at a fractional position; the fraction weights the
//! lower sample and its complement the upper one. Inline: the chorus reads
//! two samples per frame and channel through it.
inline float cinterpolate(const float* data, size_t len, float pos)
{
    const unsigned int i = static_cast<unsigned int>(static_cast<int64_t>(pos));
    const size_t lower = i % len;
    const size_t upper = lower + 1 < len ? lower + 1 : 0;
    const float frac = pos - i;
    return data[upper] * (1.0f - frac) + data[lower] * frac;
}

//! The same weighting without wrap-around; stops the process when pos + 1 is
//! outside the table.
float interpolate(const float* data, size_t len, float pos);

//! Replaces every character but digits, letters, space and '-' by '_'.
std::string legalizeFilename(std::string filename);

//! Velocity sensing curve.
float VelF(float velocity, unsigned char scaling);

//! Detune in cents from a detune type and coarse and fine detune words.
float getdetune(unsigned char type, unsigned short coarsedetune, unsigned short finedetune);

bool fileexists(const char* filename);

void set_realtime();

void os_sleep(int64_t length);

//! Digits needed for any process id of this system (12 when unknown).
unsigned os_guess_pid_length();

//! The process id left-padded with '0' to os_guess_pid_length() characters.
std::string os_pid_as_padded_string();

//! One OSC message with the members of args as string arguments; the caller
//! owns the result and frees it with delete[].
char* rtosc_splat(const char* path, std::set<std::string> args);
