/*
 * Folds 64-byte blocks into a SHA-1 chaining value in plain C++, with the steps of each block
 * written out by macros. A step macro takes a logical function, a constant and a schedule word, R0
 * to R4 fix these for their range of steps, and FIVE chains five of them. The macros use the names
 * w, data and a to e, which the function has to declare.
 */
#include "Sha1Compress.h"

#include <QtEndian>

namespace {

// bits must lie between 1 and 31: for 0 the right shift would be by 32, which C++ leaves
// undefined.
inline quint32 Rotl(quint32 value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

} // namespace

// Each step adds to one of the five working words and rotates the next but one; the words
// trade places from step to step instead of being moved. The first sixteen steps load the
// block's words in big-endian order, the others extend the schedule in place (16 words, ring).
#define SHA1_LOAD(i) (w[i] = qFromBigEndian<quint32>(data + 4 * (i)))
// Modulo 16 the slots are i-3, i-8, i-14 and i-16. Step 16 reads slots 13, 8, 2 and 0, then
// overwrites slot 0, whose old word no later step needs.
#define SHA1_NEXT(i)                                                                               \
    (w[(i)&15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
#define SHA1_F0(b, c, d) ((((c) ^ (d)) & (b)) ^ (d))
#define SHA1_F1(b, c, d) ((b) ^ (c) ^ (d))
#define SHA1_F2(b, c, d) ((((b) | (c)) & (d)) | ((b) & (c)))
// word may appear only once here, because expanding it writes to w. The sum must come before b is
// rotated, since f takes the old b.
#define SHA1_STEP(f, k, word, a, b, c, d, e)                                                       \
    e += f(b, c, d) + (word) + (k) + Rotl(a, 5);                                                   \
    b = Rotl(b, 30);
#define R0(a, b, c, d, e, i) SHA1_STEP(SHA1_F0, 0x5A827999u, SHA1_LOAD(i), a, b, c, d, e)
#define R1(a, b, c, d, e, i) SHA1_STEP(SHA1_F0, 0x5A827999u, SHA1_NEXT(i), a, b, c, d, e)
#define R2(a, b, c, d, e, i) SHA1_STEP(SHA1_F1, 0x6ED9EBA1u, SHA1_NEXT(i), a, b, c, d, e)
#define R3(a, b, c, d, e, i) SHA1_STEP(SHA1_F2, 0x8F1BBCDCu, SHA1_NEXT(i), a, b, c, d, e)
#define R4(a, b, c, d, e, i) SHA1_STEP(SHA1_F1, 0xCA62C1D6u, SHA1_NEXT(i), a, b, c, d, e)
#define FIVE(R, i)                                                                                 \
    R(a, b, c, d, e, (i));                                                                         \
    R(e, a, b, c, d, (i) + 1);                                                                     \
    R(d, e, a, b, c, (i) + 2);                                                                     \
    R(c, d, e, a, b, (i) + 3);                                                                     \
    R(b, c, d, e, a, (i) + 4);

void Sha1CompressPortable(quint32 chaining[5], quint32 workspace[16], const quint8 *blocks,
                          std::size_t count)
{
    quint32 *const w = workspace;
    for (; count > 0; --count, blocks += 64) {
        const quint8 *const data = blocks;
        quint32 a = chaining[0];
        quint32 b = chaining[1];
        quint32 c = chaining[2];
        quint32 d = chaining[3];
        quint32 e = chaining[4];

        FIVE(R0, 0)
        FIVE(R0, 5)
        FIVE(R0, 10)
        R0(a, b, c, d, e, 15);
        // Same function and constant as before, but the block's sixteen words are used up.
        R1(e, a, b, c, d, 16);
        R1(d, e, a, b, c, 17);
        R1(c, d, e, a, b, 18);
        R1(b, c, d, e, a, 19);

        FIVE(R2, 20)
        FIVE(R2, 25)
        FIVE(R2, 30)
        FIVE(R2, 35)

        FIVE(R3, 40)
        FIVE(R3, 45)
        FIVE(R3, 50)
        FIVE(R3, 55)

        FIVE(R4, 60)
        FIVE(R4, 65)
        FIVE(R4, 70)
        FIVE(R4, 75)

        chaining[0] += a;
        chaining[1] += b;
        chaining[2] += c;
        chaining[3] += d;
        chaining[4] += e;
    }
}
