#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

// Denormals flushed to zero while it lives, for one audio block. Writing the
// control register stalls the processor, and many hosts run their audio
// threads with the flags already set: then it is left alone.
struct DenormalsFlushed
{
#if defined(__SSE__) || defined(__x86_64__)
    static constexpr unsigned flushBits = 0x8040; // flush to zero, denormals are zero
    const unsigned saved = _mm_getcsr();
    const bool changed = (saved & flushBits) != flushBits;

    DenormalsFlushed() noexcept
    {
        if (changed)
            _mm_setcsr (saved | flushBits);
    }
    ~DenormalsFlushed()
    {
        if (changed)
            _mm_setcsr (saved);
    }
#elif defined(__aarch64__)
    static constexpr unsigned long flushBit = 1ul << 24; // FPCR.FZ
    unsigned long saved = 0;

    DenormalsFlushed() noexcept
    {
        asm volatile("mrs %0, fpcr"
                     : "=r"(saved));
        if ((saved & flushBit) == 0)
            asm volatile("msr fpcr, %0"
                         :
                         : "r"(saved | flushBit));
    }
    ~DenormalsFlushed()
    {
        if ((saved & flushBit) == 0)
            asm volatile("msr fpcr, %0"
                         :
                         : "r"(saved));
    }
#endif
    DenormalsFlushed (const DenormalsFlushed&) = delete;
    DenormalsFlushed& operator= (const DenormalsFlushed&) = delete;
};
