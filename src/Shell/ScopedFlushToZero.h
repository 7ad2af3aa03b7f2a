#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

//! Flushes denormal results and operands to zero for the lifetime of the
//! object and restores the caller's floating-point mode afterwards, so a
//! decaying tail costs no more than a loud signal.
class ScopedFlushToZero
{
public:
    ScopedFlushToZero() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr(saved | flushToZero | denormalsAreZero);
#elif defined(__aarch64__)
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(saved));
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved | aarch64FlushToZero));
#endif
    }

    ~ScopedFlushToZero() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(saved);
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(saved));
#endif
    }

    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
#if defined(__SSE__) || defined(__x86_64__)
    static constexpr unsigned int flushToZero = 0x8000;     // MXCSR FTZ
    static constexpr unsigned int denormalsAreZero = 0x0040; // MXCSR DAZ
    unsigned int saved = 0;
#elif defined(__aarch64__)
    static constexpr unsigned long aarch64FlushToZero = 1ul << 24; // FPCR FZ
    unsigned long saved = 0;
#endif
};
