/*
 * Fills the new file with the blocks an old copy still holds and computes the SHA-1 that judges
 * the result. CopyFromOldCopy writes what the matcher reports during its scan, after which the
 * matcher knows the missing ranges. FileFetch calls Describes before copying, then fetches those
 * ranges and compares KeyOfDevice with the manifest's key.
 */
#include "BlockRebuild.h"

#include "manifest/Sha1Digest.h"

#include <QFileDevice>
#include <QIODevice>

#include <memory>

BlockRebuild::BlockRebuild(const BlockMap &blockMap)
    : map(blockMap)
    , matcher(blockMap)
{
}

bool BlockRebuild::Describes(const BlockMap &map, const QString &key, qint64 size)
{
    const QByteArray digest = QByteArray::fromHex(key.toLatin1());
    // fromHex skips characters that are not hexadecimal digits, so the key's own length counts
    // too: 40 digits and a blank would still decode to 20 bytes.
    if (key.size() != 40 || digest.size() != 20 || digest != map.fileDigest)
        return false;
    return size <= 0 || quint64(size) == map.fileSize;
}

bool BlockRebuild::CopyFromOldCopy(QIODevice &oldCopy, QIODevice &target)
{
    if (auto *file = qobject_cast<QFileDevice *>(&target)) {
        if (!file->resize(qint64(map.fileSize)))
            return false;
    }
    if (!oldCopy.seek(0))
        return false;
    // Blocks found one after the other mostly follow each other in the new file too: they
    // are gathered and written in one call, instead of a seek and a write per block.
    constexpr qsizetype Gathered = 1 << 20;
    QByteArray pending;
    pending.reserve(Gathered + map.blockSize);
    quint64 pendingAt = 0;
    const auto flush = [&] {
        const bool written = pending.isEmpty()
            || (target.seek(qint64(pendingAt)) && target.write(pending) == pending.size());
        pending.clear();
        return written;
    };
    const quint64 blockSize = map.blockSize;
    const bool scanned
        = matcher.Scan(oldCopy, [&](quint32 index, const char *data, quint32 length) {
              const quint64 at = index * blockSize;
              // With blocks of 4096 bytes, blocks 0 and 1 gather 8192 bytes from offset 0; block 5
              // belongs at 20480, not 8192, so they are written first and gathering restarts
              // there.
              if (at != pendingAt + quint64(pending.size()) || pending.size() >= Gathered) {
                  if (!flush())
                      return false;
                  pendingAt = at;
              }
              pending.append(data, length);
              return true;
          });
    // The flush comes first so that blocks still gathered are written even when the scan failed.
    return flush() && scanned;
}

QByteArray KeyOfDevice(QIODevice &device)
{
    if (!device.seek(0))
        return QByteArray();
    Sha1Digest sha;
    std::unique_ptr<char[]> buffer(new char[Sha1Digest::ReadChunkSize]);
    for (;;) {
        const qint64 got = device.read(buffer.get(), Sha1Digest::ReadChunkSize);
        if (got < 0)
            return QByteArray();
        if (got == 0)
            break;
        sha.AddBytes(buffer.get(), quint32(got));
    }
    sha.Finish();
    QByteArray text;
    sha.FormatDigestInto(text, Sha1Digest::PlainHex);
    return text;
}
