#pragma once

#include "BlockMap.h"
#include "RollingChecksum.h"

#include <QList>

#include <functional>
#include <vector>

class QIODevice;

struct ByteRange {
    quint64 offset = 0;
    quint64 length = 0;
    bool operator==(const ByteRange &other) const
    {
        return offset == other.offset && length == other.length;
    }
};

// Finds the blocks of a new file in an older copy of it, at any offset, as rsync and zsync
// do: the weak checksum rolls over every offset of the old copy, a filter of the map's weak
// checksums rejects almost every offset at once, and the strong hash confirms a candidate.
// After a match the scan jumps a whole block, and first tries the block that follows in the
// new file, so an unchanged stretch costs little more than hashing it.
//
// The map may lie. A lie costs time, never a wrong file: every block handed out matched the
// map's strong hash, the caller checks the rebuilt file against the manifest's Key, and
// strong hashes that confirm nothing are limited to a few per block scanned, after which the
// scan stops and leaves the rest to be fetched.
class BlockMatcher {
public:
    // Called once for every block of the new file found in the old copy, with the old copy's
    // bytes that its strong hash confirmed; they belong at index * blockSize of the new file.
    // Returning false stops the scan (the bytes could not be kept).
    using FoundBlock = std::function<bool(quint32 index, const char *data, quint32 length)>;

    explicit BlockMatcher(const BlockMap &map);

    // Reads the old copy once from its current position to its end. False when a read failed
    // or `found` returned false; what was found until then stays found.
    bool Scan(QIODevice &oldCopy, const FoundBlock &found);

    bool isFound(quint32 index) const { return found[index] != 0; }
    quint32 foundCount() const { return foundBlocks; }
    quint64 foundBytes() const { return foundByteCount; }
    // True when the scan stopped early because the map's weak checksums matched too often
    // without their strong hash.
    bool gaveUp() const { return exhausted; }
    // The parts of the new file that no block of the old copy gave, in file order, adjacent
    // blocks merged into one range.
    QList<ByteRange> MissingRanges() const;

private:
    static constexpr quint32 EmptySlot = 0;
    static constexpr quint32 DoneSlot = ~quint32(0);
    struct Slot {
        quint32 weak = 0;
        quint32 group = EmptySlot; // index + 1, or DoneSlot once all its blocks are found
    };

    void BuildIndex();
    bool MayHold(quint32 weak) const;
    void CountFilterBits(quint32 weak, int change);
    const Slot *Find(quint32 weak) const;
    void Forget(quint32 group);
    qint64 RollToCandidate(const quint8 *data, qint64 at, qint64 last, quint64 bufferOffset,
                           quint64 tried, RollingChecksum &sum, const Slot **slot) const;
    bool TryWindow(const quint8 *window, const Slot &slot, quint64 offset);
    bool TryNextBlock(const quint8 *window, quint64 available);
    quint64 TryBlockAfterNext(const quint8 *window, quint64 available);
    bool TryTail(QIODevice &oldCopy, quint64 oldEnd);
    bool Take(quint32 block, const quint8 *data);
    void StrongOfWindow(const quint8 *window, quint32 length);

    const BlockMap &map;
    quint32 blockSize = 0;
    int blockShift = 0;
    quint32 fullBlocks = 0; // blocks of exactly blockSize bytes: the ones searched everywhere
    std::vector<quint8> found;
    quint32 foundBlocks = 0;
    quint64 foundByteCount = 0;

    // Full blocks sorted by weak checksum then strong hash; a group is a run of one weak.
    std::vector<quint32> sorted;
    std::vector<quint32> groupStart; // one more entry than groups: the end of the last
    std::vector<quint32> groupLeft; // blocks of the group not found yet
    std::vector<quint32> groupOf; // per full block
    std::vector<Slot> table;
    quint32 tableMask = 0;
    int tableShift = 0; // the top bits of the mixed weak checksum pick a slot
    std::vector<quint64> filterBits;
    std::vector<quint8> filterCount; // weak checksums per filter bit (255: many), to clear it
    int filterShift = 0; // of the filter's hash, for the word's index

    const FoundBlock *onFound = nullptr;
    bool stopped = false; // onFound refused
    quint32 expectedNext = 0; // the block after the last one matched; 0 when none
    quint32 skippedNext = 0; // the block TryNextBlock last looked for, found or not
    char windowStrong[BlockMap::MaximumStrongSize] = {};
    quint64 failedChecks = 0;
    bool exhausted = false;
};
