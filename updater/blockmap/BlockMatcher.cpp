#include "BlockMatcher.h"

#include "BlockMapBuilder.h"

#include <QIODevice>
#include <QtAlgorithms>

#include <algorithm>
#include <cstring>

namespace {

// The old copy is read in pieces of this size, plus the block that a window may still need.
constexpr qint64 ReadSize = 4 << 20;
// Strong hashes that confirm nothing, allowed per block of old copy scanned (and a few more
// at the start): an honest map stays far below, a lying one cannot make the scan hash the
// old copy more than a few times over.
constexpr quint64 FailedChecksPerBlock = 4;
constexpr quint64 FailedChecksAtStart = 64;

quint32 Mix(quint32 weak)
{
    return weak * 0x9E3779B1u;
}

// The filter's hash of a weak checksum: its top bits pick a 64-bit word of the filter, the
// next 18 bits three bits of that word. The low half of a product mixes only the low bits of
// the checksum (its a, the less varied half), so only the high bits are used.
quint64 FilterHash(quint32 weak)
{
    return quint64(weak) * 0x9E3779B97F4A7C15ull;
}

// The three bits, inside its word, of a hash whose top (64 - wordShift) bits index the word.
quint64 FilterMask(quint64 hash, int wordShift)
{
    const quint64 below = hash << (64 - wordShift); // the bits under the word's index, on top
    return (quint64(1) << (below >> 58)) | (quint64(1) << ((below >> 52) & 63))
        | (quint64(1) << ((below >> 46) & 63));
}

} // namespace

BlockMatcher::BlockMatcher(const BlockMap &blockMap)
    : map(blockMap)
    , blockSize(blockMap.blockSize)
{
    found.assign(map.blockCount(), 0);
    fullBlocks = quint32(map.fileSize / blockSize);
    blockShift = int(qCountTrailingZeroBits(blockSize));
    BuildIndex();
}

void BlockMatcher::BuildIndex()
{
    sorted.resize(fullBlocks);
    for (quint32 i = 0; i < fullBlocks; ++i)
        sorted[i] = i;
    const int strongSize = map.strongSize;
    std::sort(sorted.begin(), sorted.end(), [&](quint32 x, quint32 y) {
        if (map.weak[x] != map.weak[y])
            return map.weak[x] < map.weak[y];
        const int order = std::memcmp(map.strongOf(x), map.strongOf(y), strongSize);
        return order != 0 ? order < 0 : x < y;
    });

    groupOf.resize(fullBlocks);
    for (quint32 i = 0; i < fullBlocks; ++i) {
        if (i == 0 || map.weak[sorted[i]] != map.weak[sorted[i - 1]])
            groupStart.push_back(i);
        groupOf[sorted[i]] = quint32(groupStart.size() - 1);
    }
    const quint32 groups = quint32(groupStart.size());
    groupStart.push_back(fullBlocks);
    groupLeft.resize(groups);
    for (quint32 g = 0; g < groups; ++g)
        groupLeft[g] = groupStart[g + 1] - groupStart[g];

    quint32 slotCount = 16;
    while (slotCount < 2 * groups)
        slotCount *= 2;
    table.assign(slotCount, Slot());
    tableMask = slotCount - 1;
    tableShift = 32 - int(qCountTrailingZeroBits(slotCount));
    // About 16 filter bits per weak checksum, three of them set in one 64-bit word: one offset
    // in two hundred or so of an unrelated old copy reaches the table, and the filter of a
    // 1 GiB file (512 KiB) stays in the core's own cache. One read per offset: the roll of
    // every offset waits on nothing else.
    int words = 10;
    while (words < 16 && (quint64(1) << (words + 6)) < quint64(groups) * 16)
        ++words;
    filterShift = 64 - words;
    filterBits.assign(quint64(1) << words, 0);
    filterCount.assign(quint64(1) << (words + 6), 0);
    for (quint32 g = 0; g < groups; ++g) {
        const quint32 weak = map.weak[sorted[groupStart[g]]];
        quint32 at = Mix(weak) >> tableShift;
        while (table[at].group != EmptySlot)
            at = (at + 1) & tableMask;
        table[at] = Slot {weak, g + 1};
        CountFilterBits(weak, +1);
    }
}

// Sets the filter's bits for the weak checksum (+1) or clears those that no other checksum
// left to find needs (-1); a bit shared by 255 or more is never cleared.
void BlockMatcher::CountFilterBits(quint32 weak, int change)
{
    const quint64 hash = FilterHash(weak);
    const quint64 word = hash >> filterShift;
    quint64 mask = FilterMask(hash, filterShift);
    while (mask != 0) {
        const int bit = qCountTrailingZeroBits(mask);
        mask &= mask - 1;
        quint8 &count = filterCount[word * 64 + quint64(bit)];
        if (change > 0) {
            filterBits[word] |= quint64(1) << bit;
            if (count < 0xFF)
                ++count;
        } else if (count != 0xFF && --count == 0) {
            filterBits[word] &= ~(quint64(1) << bit);
        }
    }
}

inline bool BlockMatcher::MayHold(quint32 weak) const
{
    const quint64 hash = FilterHash(weak);
    const quint64 mask = FilterMask(hash, filterShift);
    return (filterBits[hash >> filterShift] & mask) == mask;
}

const BlockMatcher::Slot *BlockMatcher::Find(quint32 weak) const
{
    for (quint32 at = Mix(weak) >> tableShift;; at = (at + 1) & tableMask) {
        const Slot &slot = table[at];
        if (slot.group == EmptySlot)
            return nullptr;
        if (slot.weak == weak)
            return slot.group != DoneSlot ? &slot : nullptr;
    }
}

// Every block of the group is found: its weak checksum need not stop the scan any more. The
// slot stays, for the probes that go past it, but matches nothing.
void BlockMatcher::Forget(quint32 group)
{
    const quint32 weak = map.weak[sorted[groupStart[group]]];
    for (quint32 at = Mix(weak) >> tableShift;; at = (at + 1) & tableMask) {
        if (table[at].weak == weak && table[at].group == group + 1) {
            table[at].group = DoneSlot;
            break;
        }
    }
    CountFilterBits(weak, -1);
}

void BlockMatcher::StrongOfWindow(const quint8 *window, quint32 length)
{
    BlockStrongHash(window, length, windowStrong);
}

bool BlockMatcher::Take(quint32 block, const quint8 *data)
{
    const quint32 length = map.blockLength(block);
    found[block] = 1;
    ++foundBlocks;
    foundByteCount += length;
    if (block < fullBlocks) {
        const quint32 group = groupOf[block];
        if (--groupLeft[group] == 0)
            Forget(group);
    }
    if (!(*onFound)(block, reinterpret_cast<const char *>(data), length))
        stopped = true;
    return !stopped;
}

// The window's weak checksum is one of the map's: its strong hash against every block of
// that checksum. Every block with equal sums takes the window's bytes (a file may repeat a
// block).
bool BlockMatcher::TryWindow(const quint8 *window, const Slot &slot, quint64 offset)
{
    StrongOfWindow(window, blockSize);
    const quint32 group = slot.group - 1;
    bool matched = false;
    for (quint32 i = groupStart[group]; i < groupStart[group + 1] && !stopped; ++i) {
        const quint32 block = sorted[i];
        if (found[block] || std::memcmp(map.strongOf(block), windowStrong, map.strongSize) != 0)
            continue;
        matched = true;
        expectedNext = block + 1;
        Take(block, window);
    }
    if (!matched
        && ++failedChecks > FailedChecksAtStart + FailedChecksPerBlock * (offset >> blockShift))
        exhausted = true;
    return matched;
}

// After a match the next block of the new file most often follows in the old copy too; its
// strong hash alone decides, without the weak checksum (the Key check of the whole file
// stands behind every block). The short last block is only ever
// found this way or at the very end of the old copy.
bool BlockMatcher::TryNextBlock(const quint8 *window, quint64 available)
{
    const quint32 block = expectedNext;
    expectedNext = 0;
    skippedNext = block;
    if (block == 0 || block >= map.blockCount() || found[block])
        return false;
    const quint32 length = map.blockLength(block);
    if (available < length)
        return false;
    StrongOfWindow(window, length);
    if (std::memcmp(map.strongOf(block), windowStrong, map.strongSize) != 0)
        return false;
    expectedNext = block + 1;
    Take(block, window);
    return true;
}

// A block rewritten in place: the one after it most often still follows a block further on,
// which one strong hash tells, instead of rolling the window over every offset of the block
// in between. Returns the bytes from `window` to the end of the block found, or 0.
quint64 BlockMatcher::TryBlockAfterNext(const quint8 *window, quint64 available)
{
    const quint32 block = skippedNext + 1;
    skippedNext = 0;
    if (block <= 1 || block >= map.blockCount() || found[block] || available < blockSize)
        return 0;
    expectedNext = block;
    return TryNextBlock(window + blockSize, available - blockSize)
        ? blockSize + map.blockLength(block)
        : 0;
}

bool BlockMatcher::TryTail(QIODevice &oldCopy, quint64 oldEnd)
{
    const quint32 tail = map.blockCount() - 1;
    if (map.blockCount() == 0 || tail < fullBlocks || found[tail])
        return true;
    const quint32 length = map.blockLength(tail);
    if (oldEnd < length || oldCopy.isSequential() || !oldCopy.seek(qint64(oldEnd - length)))
        return true;
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (oldCopy.read(bytes.data(), length) != qint64(length))
        return false;
    expectedNext = tail;
    TryNextBlock(reinterpret_cast<const quint8 *>(bytes.constData()), length);
    return !stopped;
}

// Rolls the window from offset `at` to the first offset up to `last` whose weak checksum has
// blocks left to find (*slot set) or to `last`; returns the offset, with `sum` there.
// The checksums of a batch of offsets are rolled first and looked up in the filter after, so
// that the filter's memory reads overlap instead of waiting one for the other.
qint64 BlockMatcher::RollToCandidate(const quint8 *data, qint64 at, qint64 last,
                                     quint64 bufferOffset, quint64 tried, RollingChecksum &sum,
                                     const Slot **slot) const
{
    constexpr qint64 Batch = 64;
    quint32 weaks[Batch];
    const qint64 block = blockSize;
    for (;;) {
        const qint64 count = qMin(Batch, last - at + 1);
        RollingChecksum rolling = sum; // a local copy stays in registers
        weaks[0] = rolling.value();
        for (qint64 k = 1; k < count; ++k) {
            rolling.Roll(data[at + k - 1], data[at + k - 1 + block]);
            weaks[k] = rolling.value();
        }
        for (qint64 k = 0; k < count; ++k) {
            if (MayHold(weaks[k]) && bufferOffset + quint64(at + k) != tried
                && (*slot = Find(weaks[k]))) {
                // Roll again to the candidate: rare next to the offsets that were let go.
                for (qint64 j = 0; j < k; ++j)
                    sum.Roll(data[at + j], data[at + j + block]);
                return at + k;
            }
        }
        sum = rolling;
        at += count - 1;
        if (at == last)
            return at;
        sum.Roll(data[at], data[at + block]);
        ++at;
    }
}

bool BlockMatcher::Scan(QIODevice &oldCopy, const FoundBlock &onBlock)
{
    onFound = &onBlock;
    stopped = false;
    std::vector<quint8> buffer(std::size_t(ReadSize) + blockSize);
    quint8 *const data = buffer.data();
    qint64 start = 0; // the window's first byte in the buffer
    qint64 end = 0; // bytes in the buffer
    quint64 bufferOffset = quint64(oldCopy.pos()); // the old copy's offset of data[0]
    bool atEnd = false;
    bool haveSum = false;
    quint64 tried = ~quint64(0); // the offset whose window was last looked up
    RollingChecksum sum;
    const qint64 block = blockSize;

    while (!stopped && !exhausted) {
        // Enough bytes for the window and the byte that rolls in, or the end of the copy.
        if (end - start <= block && !atEnd) {
            std::memmove(data, data + start, std::size_t(end - start));
            bufferOffset += quint64(start);
            end -= start;
            start = 0;
            const qint64 got
                = oldCopy.read(reinterpret_cast<char *>(data + end), qint64(buffer.size()) - end);
            if (got < 0)
                return false;
            atEnd = got == 0;
            end += got;
            continue;
        }
        if (TryNextBlock(data + start, quint64(end - start))) {
            start += map.blockLength(expectedNext - 1);
            haveSum = false;
            continue;
        }
        if (const quint64 skip = TryBlockAfterNext(data + start, quint64(end - start))) {
            start += qint64(skip);
            haveSum = false;
            continue;
        }
        if (end - start < block)
            break; // at the end: no full window left
        if (!haveSum) {
            sum.Reset(data + start, quint32(block));
            haveSum = true;
        }
        const qint64 last = end - block; // the last offset whose window lies in the buffer
        const Slot *slot = nullptr;
        start = RollToCandidate(data, start, last, bufferOffset, tried, sum, &slot);
        if (slot) {
            tried = bufferOffset + quint64(start);
            if (TryWindow(data + start, *slot, tried)) {
                start += block;
                haveSum = false;
                continue;
            }
        }
        if (start == last && !atEnd)
            continue; // the next byte is not read yet
        if (start == last)
            break;
        sum.Roll(data[start], data[start + block]);
        ++start;
    }
    if (stopped)
        return false;
    return TryTail(oldCopy, bufferOffset + quint64(end));
}

QList<ByteRange> BlockMatcher::MissingRanges() const
{
    QList<ByteRange> ranges;
    for (quint32 i = 0; i < map.blockCount(); ++i) {
        if (found[i])
            continue;
        const quint64 offset = quint64(i) * blockSize;
        const quint64 length = map.blockLength(i);
        if (!ranges.isEmpty() && ranges.last().offset + ranges.last().length == offset)
            ranges.last().length += length;
        else
            ranges.append(ByteRange {offset, length});
    }
    return ranges;
}
