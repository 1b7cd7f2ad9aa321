#pragma once

#include <QtGlobal>

// The weak checksum of the block map, rsync's rolling sum over a window of n bytes
// x(0) … x(n-1):
//   a = sum of (x(i) + 31),            modulo 2^16
//   b = sum of (n - i) * (x(i) + 31),  modulo 2^16
//   checksum = a + 2^16 * b
// Moving the window by one byte costs two additions, so every offset of an old copy can be
// tried. The offset 31 keeps runs of zero bytes from summing to zero.
class RollingChecksum {
public:
    static constexpr quint32 ByteOffset = 31;

    // Starts over on the window data[0 .. length).
    void Reset(const quint8 *data, quint32 length)
    {
        quint32 sum = 0;
        quint32 weighted = 0;
        for (quint32 i = 0; i < length; ++i) {
            sum += data[i];
            weighted += (length - i) * quint32(data[i]);
        }
        window = length;
        a = sum + length * ByteOffset;
        // The offset's share of b: 31 * (n + (n - 1) + … + 1), computed without overflowing
        // before the modulo.
        const quint64 triangle = quint64(length) * (quint64(length) + 1) / 2;
        b = weighted + quint32(triangle * ByteOffset);
    }

    // Moves the window one byte on: `out` leaves at its start, `in` joins at its end.
    void Roll(quint8 out, quint8 in)
    {
        a += quint32(in) - quint32(out);
        b += a - window * (quint32(out) + ByteOffset);
    }

    quint32 value() const { return (a & 0xFFFFu) | (b << 16); }

    static quint32 Of(const quint8 *data, quint32 length)
    {
        RollingChecksum sum;
        sum.Reset(data, length);
        return sum.value();
    }

private:
    quint32 a = 0;
    quint32 b = 0;
    quint32 window = 0;
};
