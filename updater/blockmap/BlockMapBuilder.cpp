#include "BlockMapBuilder.h"

#include "RollingChecksum.h"

#include "manifest/Sha1Digest.h"

#include <cstring>

void BlockStrongHash(const quint8 *data, quint32 length, char out[BlockMap::MaximumStrongSize])
{
    Sha1Digest sha;
    sha.AddBytes(data, length);
    sha.Finish();
    std::memcpy(out, sha.digest, BlockMap::MaximumStrongSize);
}

BlockMapBuilder::BlockMapBuilder(quint32 blockSize)
{
    map.blockSize = blockSize;
    map.strongSize = BlockMap::WrittenStrongSize;
    pending.reserve(blockSize);
}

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
    map.weak.append(RollingChecksum::Of(data, length));
    map.strong.append(hash, map.strongSize);
}
