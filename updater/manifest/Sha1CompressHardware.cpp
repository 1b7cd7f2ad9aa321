#include "Sha1Compress.h"

// Built with -msha -msse4.1 on x86 (GCC, Clang); elsewhere the hardware compression does not
// exist and the portable one is always used.
#if (defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86))              \
    && (defined(_MSC_VER) || (defined(__SHA__) && defined(__SSE4_1__)))
#define ZEY_SHA1_HARDWARE 1
#endif

#ifdef ZEY_SHA1_HARDWARE

#include <immintrin.h>
#ifdef _MSC_VER
#include <intrin.h>
#else
#include <cpuid.h>
#endif

bool Sha1CompressHardwareSupported()
{
    // Leaf 1: SSSE3 (ecx bit 9) and SSE4.1 (ecx bit 19); leaf 7: SHA (ebx bit 29).
#ifdef _MSC_VER
    int regs[4];
    __cpuid(regs, 0);
    if (regs[0] < 7)
        return false;
    __cpuid(regs, 1);
    const unsigned ecx = unsigned(regs[2]);
    __cpuidex(regs, 7, 0);
    const unsigned ebx = unsigned(regs[1]);
#else
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7 || !__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const unsigned leaf1Ecx = ecx;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    ecx = leaf1Ecx;
#endif
    return (ecx & (1u << 9)) && (ecx & (1u << 19)) && (ebx & (1u << 29));
}

// Four steps per instruction. The lanes hold A..D (A in the top lane) and, for E, the next
// four message words with E added to the first of them. Each group of four schedule words is
// derived from the four groups before it.
#define SHA1_SCHEDULE(w0, w1, w2, w3)                                                              \
    w0 = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w0, w1), w2), w3)
#define SHA1_ROUNDS(f, w)                                                                          \
    e = _mm_sha1nexte_epu32(previous, w);                                                          \
    previous = abcd;                                                                               \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f)
#define SHA1_ROUNDS_NEXT(f, w0, w1, w2, w3)                                                        \
    SHA1_SCHEDULE(w0, w1, w2, w3);                                                                 \
    SHA1_ROUNDS(f, w0)

void Sha1CompressHardware(quint32 chaining[5], const quint8 *blocks, std::size_t count)
{
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

    __m128i abcd
        = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(chaining)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(chaining[4]), 0, 0, 0);

    for (; count > 0; --count, blocks += 64) {
        const __m128i savedAbcd = abcd;
        const __m128i savedE = e0;
        const __m128i *in = reinterpret_cast<const __m128i *>(blocks);
        __m128i w0 = _mm_shuffle_epi8(_mm_loadu_si128(in), byteSwap);
        __m128i w1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
        __m128i w2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
        __m128i w3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);

        // Steps 0-3 take E as it stands; later groups derive it from A four steps back.
        __m128i e = _mm_add_epi32(e0, w0);
        __m128i previous = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
        SHA1_ROUNDS(0, w1);
        SHA1_ROUNDS(0, w2);
        SHA1_ROUNDS(0, w3);
        SHA1_ROUNDS_NEXT(0, w0, w1, w2, w3); // steps 16-19

        SHA1_ROUNDS_NEXT(1, w1, w2, w3, w0);
        SHA1_ROUNDS_NEXT(1, w2, w3, w0, w1);
        SHA1_ROUNDS_NEXT(1, w3, w0, w1, w2);
        SHA1_ROUNDS_NEXT(1, w0, w1, w2, w3);
        SHA1_ROUNDS_NEXT(1, w1, w2, w3, w0); // steps 36-39

        SHA1_ROUNDS_NEXT(2, w2, w3, w0, w1);
        SHA1_ROUNDS_NEXT(2, w3, w0, w1, w2);
        SHA1_ROUNDS_NEXT(2, w0, w1, w2, w3);
        SHA1_ROUNDS_NEXT(2, w1, w2, w3, w0);
        SHA1_ROUNDS_NEXT(2, w2, w3, w0, w1); // steps 56-59

        SHA1_ROUNDS_NEXT(3, w3, w0, w1, w2);
        SHA1_ROUNDS_NEXT(3, w0, w1, w2, w3);
        SHA1_ROUNDS_NEXT(3, w1, w2, w3, w0);
        SHA1_ROUNDS_NEXT(3, w2, w3, w0, w1);
        SHA1_ROUNDS_NEXT(3, w3, w0, w1, w2); // steps 76-79

        e0 = _mm_sha1nexte_epu32(previous, savedE);
        abcd = _mm_add_epi32(abcd, savedAbcd);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i *>(chaining), _mm_shuffle_epi32(abcd, 0x1B));
    chaining[4] = quint32(_mm_extract_epi32(e0, 3));
}

#else

bool Sha1CompressHardwareSupported()
{
    return false;
}

void Sha1CompressHardware(quint32 *, const quint8 *, std::size_t) { }

#endif
