/*
 * Cuts a byte stream into blocks and records a weak checksum and a shortened SHA-1 for each, in
 * file order. Between calls pending holds less than one block, so the cuts do not depend on how
 * the caller splits the stream. Finish ends the run: it resets neither the map nor the total, so
 * each file needs its own builder.
 */
#include "BlockMapBuilder.h"

#include "RollingChecksum.h"

#include "manifest/Sha1Compress.h"
#include "manifest/Sha1Digest.h"

#include <cstring>

// SHA-1 in one call, straight from the caller's memory: a block is hashed at every offset
// that its weak checksum matches, so the padding is built once here instead of byte by byte.
void BlockStrongHash(const quint8 *data, quint32 length, char out[BlockMap::MaximumStrongSize])
{
    quint32 chaining[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    quint32 workspace[16];
    const bool hardware = Sha1ActiveEngine() == Sha1Engine::Hardware;
    const auto compress = [&](const quint8 *blocks, std::size_t count) {
        if (hardware)
            Sha1CompressHardware(chaining, blocks, count);
        else
            Sha1CompressPortable(chaining, workspace, blocks, count);
    };
    const quint32 whole = length / 64;
    if (whole > 0)
        compress(data, whole);
    quint8 last[128] = {};
    const quint32 rest = length % 64;
    std::memcpy(last, data + whole * 64, rest);
    last[rest] = 0x80;
    // The 0x80 byte and the 8-byte bit count must fit behind the rest: 55 bytes still end in one
    // 64-byte block, 56 need two.
    const quint32 padded = rest < 56 ? 64 : 128;
    const quint64 bits = quint64(length) * 8;
    for (int i = 0; i < 8; ++i)
        last[padded - 1 - i] = quint8(bits >> (8 * i));
    compress(last, padded / 64);
    for (int i = 0; i < BlockMap::MaximumStrongSize; ++i)
        out[i] = char(chaining[i / 4] >> ((3 - (i % 4)) * 8));
}

BlockMapBuilder::BlockMapBuilder(quint32 blockSize)
{
    map.blockSize = blockSize;
    map.strongSize = BlockMap::WrittenStrongSize;
    pending.reserve(blockSize);
}

// With 4096-byte blocks and 1000 bytes pending, a piece of 10,000 gives 3096 to complete the
// pending block, 4096 hashed in place and 2808 kept for later.
void BlockMapBuilder::AddBytes(const char *data, qsizetype length)
{
    total += quint64(length);
    const auto *bytes = reinterpret_cast<const quint8 *>(data);
    const qsizetype block = map.blockSize;
    if (!pending.isEmpty()) {
        const qsizetype take = qMin(length, block - pending.size());
        pending.append(data, take);
        bytes += take;
        length -= take;
        if (pending.size() < block)
            return;
        AddBlock(reinterpret_cast<const quint8 *>(pending.constData()), quint32(block));
        pending.clear();
    }
    // Whole blocks straight from the caller's memory.
    for (; length >= block; bytes += block, length -= block)
        AddBlock(bytes, quint32(block));
    pending.append(reinterpret_cast<const char *>(bytes), length);
}

BlockMap BlockMapBuilder::Finish(const QByteArray &fileDigest)
{
    // Skipped for an empty file or an exact multiple of the block size: an empty extra block would
    // make the count disagree with the file size, and Parse would refuse the map.
    if (!pending.isEmpty())
        AddBlock(reinterpret_cast<const quint8 *>(pending.constData()), quint32(pending.size()));
    pending.clear();
    map.fileSize = total;
    map.fileDigest = fileDigest;
    return map;
}

void BlockMapBuilder::AddBlock(const quint8 *data, quint32 length)
{
    char hash[BlockMap::MaximumStrongSize];
    BlockStrongHash(data, length, hash);
    // Both arrays must grow together, since strongOf finds a block's hash by its index alone.
    map.weak.append(RollingChecksum::Of(data, length));
    map.strong.append(hash, map.strongSize);
}
