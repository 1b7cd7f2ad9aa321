#pragma once

#include "GameTree.h"

#include "blockmap/BlockMapBuilder.h"

#include <QSet>
#include <QString>

#include <memory>

// Writes the block map of a published file beside its copy (its name followed by
// BlockMap::FileSuffix), from the bytes as they are copied, for every file of at least
// BlockMap::MinimumFileSize bytes. A name that the game itself uses, as a file or a folder, is
// left to the game: that file is published, and the updater, finding no map of the big file
// there, fetches it whole.
class BlockMapWriter {
public:
    // copyPath: where the file is published, empty when it is not copied; expectedSize: its
    // size when opened for the copy; mapAllowed: false when the game takes the map's name.
    BlockMapWriter(const QString &copyPath, qint64 expectedSize, bool mapAllowed);
    ~BlockMapWriter();

    void AddBytes(const char *data, qint64 length);
    // The map's bytes when the file had enough of them, empty otherwise; the publisher writes
    // them at mapPath(). keyHex is the file's SHA-1 (40 digits).
    QByteArray Finish(const QString &keyHex, qint64 size);
    QString mapPath() const { return MapPathOf(path); }

    // Every slash-separated path below the files folder that the game's files and folders
    // take, case-folded: a server on Windows would take either spelling for the other.
    static QSet<QString> TakenPaths(const QList<GameFolder> &folders);
    static QString MapPathOf(const QString &path);

private:
    QString path;
    std::unique_ptr<BlockMapBuilder> builder;
};
