/*
 * Converts a block map to and from its binary form and works out the sizes that depend on a file's
 * length. Parse resets the object, then checks the header, the exact length and the digest, and
 * assigns the fields only after the last check, so a refused map stays empty. Serialize writes the
 * same layout from whatever the fields hold and checks nothing.
 */
#include "BlockMap.h"

#include "manifest/Sha1Digest.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr int DigestSize = 20;

// Rounds up: 10,000 bytes in blocks of 4096 make 3, an empty file makes 0. The block size must not
// be zero.
quint64 BlockCountFor(quint64 fileSize, quint32 blockSize)
{
    return (fileSize + blockSize - 1) / blockSize;
}

QByteArray DigestOf(const char *data, qsizetype length)
{
    Sha1Digest sha;
    sha.AddBytes(data, quint32(length));
    sha.Finish();
    return QByteArray(reinterpret_cast<const char *>(sha.digest), DigestSize);
}

template<typename T> void Append(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

template<typename T> T Read(const char *at)
{
    // The address need not be aligned: with 9-byte strong hashes the records lie 13 bytes apart.
    return qFromLittleEndian<T>(at);
}

bool IsPowerOfTwo(quint32 value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

quint32 BlockMap::blockLength(quint32 index) const
{
    // Widened first, since the product can pass 32 bits. In a 10,000-byte file with 4096-byte
    // blocks, block 2 starts at 8192 and has 1808 bytes. An index past the last block would make
    // the subtraction wrap.
    const quint64 start = quint64(index) * blockSize;
    return quint32(qMin<quint64>(blockSize, fileSize - start));
}

quint32 BlockMap::BlockSizeFor(quint64 fileSize)
{
    quint32 size = MinimumBlockSize;
    // 1 GiB is exactly 262,144 blocks of 4 KiB; one byte more moves to 8 KiB.
    while (size < MaximumBlockSize && BlockCountFor(fileSize, size) > WrittenBlockLimit)
        size *= 2;
    return size;
}

qint64 BlockMap::MaximumMapSize(quint64 fileSize)
{
    // The smallest blocks with the longest hashes give the largest map: 6,291,524 bytes for 1 GiB.
    const quint64 blocks
        = qMin<quint64>(BlockCountFor(fileSize, MinimumBlockSize), MaximumBlockCount);
    return qint64(HeaderSize + TrailerSize + blocks * (WeakSize + MaximumStrongSize));
}

bool BlockMap::Parse(const QByteArray &bytes, QString *why)
{
    *this = BlockMap();
    const auto fail = [&](const char *reason) {
        *why = QString::fromLatin1(reason);
        return false;
    };
    if (bytes.size() < HeaderSize + TrailerSize)
        return fail("too short");
    const char *data = bytes.constData();
    if (std::memcmp(data, Magic, 8) != 0)
        return fail("not a block map");
    const quint64 size = Read<quint64>(data + 8);
    const quint32 block = Read<quint32>(data + 16);
    const quint32 count = Read<quint32>(data + 20);
    const int weakBytes = quint8(data[44]);
    const int strongBytes = quint8(data[45]);
    // Must come before BlockCountFor, which divides by this value.
    if (!IsPowerOfTwo(block) || block < MinimumBlockSize || block > MaximumBlockSize)
        return fail("block size out of range");
    if (BlockCountFor(size, block) != count)
        return fail("block count does not match the file size");
    if (count > MaximumBlockCount)
        return fail("too many blocks");
    if (weakBytes != WeakSize || strongBytes < MinimumStrongSize || strongBytes > MaximumStrongSize
        || data[46] != 0 || data[47] != 0)
        return fail("unknown checksum sizes");
    // The exact length keeps the record loop below inside the bytes: 3 blocks with 8-byte hashes
    // need 68 + 3 * 12 = 104.
    const quint64 expected
        = HeaderSize + TrailerSize + quint64(count) * quint64(WeakSize + strongBytes);
    if (quint64(bytes.size()) != expected)
        return fail("length does not match the block count");
    const qsizetype body = bytes.size() - TrailerSize;
    if (DigestOf(data, body) != QByteArray::fromRawData(data + body, TrailerSize))
        return fail("damaged (its digest does not match)");

    fileSize = size;
    blockSize = block;
    fileDigest = QByteArray(data + 24, DigestSize);
    strongSize = strongBytes;
    weak.resize(count);
    strong.resize(qsizetype(count) * strongBytes);
    const char *record = data + HeaderSize;
    for (quint32 i = 0; i < count; ++i, record += WeakSize + strongBytes) {
        weak[i] = Read<quint32>(record);
        std::memcpy(strong.data() + qsizetype(i) * strongBytes, record + WeakSize, strongBytes);
    }
    return true;
}

QByteArray BlockMap::Serialize() const
{
    QByteArray out;
    out.reserve(HeaderSize + TrailerSize + weak.size() * (WeakSize + strongSize));
    out.append(Magic, 8);
    Append<quint64>(out, fileSize);
    Append<quint32>(out, blockSize);
    Append<quint32>(out, blockCount());
    // Padded or cut to 20 bytes, so the fields after it keep their offsets.
    out.append(fileDigest.leftJustified(DigestSize, '\0', true));
    out.append(char(WeakSize));
    out.append(char(strongSize));
    out.append(2, '\0');
    for (quint32 i = 0; i < blockCount(); ++i) {
        Append<quint32>(out, weak[i]);
        out.append(strongOf(i), strongSize);
    }
    out.append(DigestOf(out.constData(), out.size()));
    return out;
}
