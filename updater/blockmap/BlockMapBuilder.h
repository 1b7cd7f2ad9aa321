#pragma once

#include "BlockMap.h"

#include <QByteArray>

// Builds the block map of a file from its bytes as they stream past (while the file is
// copied), in pieces of any size.
class BlockMapBuilder {
public:
    explicit BlockMapBuilder(quint32 blockSize);

    void AddBytes(const char *data, qsizetype length);
    // The map of every byte added; fileDigest is the file's SHA-1 (20 bytes).
    BlockMap Finish(const QByteArray &fileDigest);

private:
    void AddBlock(const quint8 *data, quint32 length);

    BlockMap map;
    QByteArray pending; // the bytes of the current block so far
    quint64 total = 0;
};

// The strong hash of one block: the first BlockMap::MaximumStrongSize bytes of its SHA-1
// into out, which compares them over the map's strong size.
void BlockStrongHash(const quint8 *data, quint32 length, char out[BlockMap::MaximumStrongSize]);
