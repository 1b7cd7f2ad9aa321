#pragma once

#include "BlockMatcher.h"

#include <QList>
#include <QString>

class QIODevice;

// The old-copy half of a block-level update: the blocks of the new file that the old copy
// still holds are written at their place in the new file; what is left is to be fetched.
// The new file is checked against the manifest's Key once complete (KeyOfFile), so a map
// that lies, an old copy that changes while it is read, or a fetch gone wrong all end in a
// mismatch, never in a wrong game file.
class BlockRebuild {
public:
    explicit BlockRebuild(const BlockMap &map);

    // True when the map is the one of the file the manifest lists: same Key (40 hexadecimal
    // digits, any case) and, when known (above 0), the same size.
    static bool Describes(const BlockMap &map, const QString &key, qint64 size);

    // Reads oldCopy once from its start and writes every block found into target (open for
    // writing, positioned anywhere), which is resized to the new file's size. False when a
    // read or a write failed; the blocks written until then stay written.
    bool CopyFromOldCopy(QIODevice &oldCopy, QIODevice &target);

    QList<ByteRange> missingRanges() const { return matcher.MissingRanges(); }
    quint64 reusedBytes() const { return matcher.foundBytes(); }
    bool scanGaveUp() const { return matcher.gaveUp(); }

private:
    const BlockMap &map;
    BlockMatcher matcher;
};

// The SHA-1 of the device's bytes from its start to its end, as 40 upper-case hexadecimal
// digits; empty when a read failed.
QByteArray KeyOfDevice(QIODevice &device);
