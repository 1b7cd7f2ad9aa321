#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// The block map of one published file: what the updater needs to rebuild the file from an
// older copy on the player's disk and fetch only the blocks that changed.
//
// File format (all integers little-endian, unsigned):
//
//   offset  size  field
//        0     8  magic "ZEYBMAP1"
//        8     8  file size in bytes
//       16     4  block size in bytes: a power of two, 4 KiB to 16 MiB
//       20     4  block count: file size / block size, rounded up; at most 2^20
//       24    20  SHA-1 of the whole file (the manifest's Key, as bytes)
//       44     1  weak checksum size: 4
//       45     1  strong hash size: 8 to 20
//       46     2  zero
//       48        per block, in file order: the weak checksum (4 bytes), then the first
//                 strong-hash-size bytes of the block's SHA-1
//      end    20  SHA-1 of every byte before it
//
// The last block may be shorter than the block size; its sums cover its own bytes only.
// The weak checksum is the rolling sum of rsync (see RollingChecksum.h). The writer of this
// program uses 4 KiB blocks, doubled until a file has at most 262,144 of them, and 8 bytes of
// strong hash: 12 bytes of map per block, 3 MiB for a 1 GiB file. The bytes depend only on
// the file's contents, so publishing the same file again gives the same map.
struct BlockMap {
    static constexpr char Magic[9] = "ZEYBMAP1";
    static constexpr int HeaderSize = 48;
    static constexpr int TrailerSize = 20;
    static constexpr int WeakSize = 4;
    static constexpr int WrittenStrongSize = 8;
    static constexpr int MinimumStrongSize = 8;
    static constexpr int MaximumStrongSize = 20;
    static constexpr quint32 MinimumBlockSize = 4096;
    static constexpr quint32 MaximumBlockSize = 16u << 20;
    static constexpr quint32 WrittenBlockLimit = 1u << 18;
    // A reader's bound, so that a map cannot make the updater hold more than a few tens of MiB.
    static constexpr quint32 MaximumBlockCount = 1u << 20;
    // Files below this size are fetched whole and get no map.
    static constexpr qint64 MinimumFileSize = 4 << 20;
    // The map of a file is served beside it, under its name followed by this.
    static constexpr char FileSuffix[] = ".blockmap";

    quint64 fileSize = 0;
    quint32 blockSize = 0;
    QByteArray fileDigest; // 20 bytes
    int strongSize = 0;
    QList<quint32> weak; // one per block
    QByteArray strong; // strongSize bytes per block

    quint32 blockCount() const { return quint32(weak.size()); }
    // Bytes of block `index` (the last one may be short).
    quint32 blockLength(quint32 index) const;
    const char *strongOf(quint32 index) const { return strong.constData() + index * strongSize; }

    // The block size that the writer chooses for a file of this size.
    static quint32 BlockSizeFor(quint64 fileSize);
    // The largest map that any file of this size can have: a bound for its download.
    static qint64 MaximumMapSize(quint64 fileSize);

    // Reads a map and checks every field, its length and its trailing digest. On false,
    // *why says what was wrong and the map is left empty.
    bool Parse(const QByteArray &bytes, QString *why);
    QByteArray Serialize() const;
};
