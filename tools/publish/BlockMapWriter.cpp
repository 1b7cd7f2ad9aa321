/*
 * Feeds the bytes of a file being copied to a block map builder and hands back the finished map,
 * serialised. The constructor decides whether there is a builder at all; without one, AddBytes
 * does nothing and Finish returns an empty array.
 */
#include "BlockMapWriter.h"

BlockMapWriter::BlockMapWriter(const QString &copyPath, qint64 expectedSize, bool mapAllowed)
    : path(copyPath)
{
    // The size expected decides whether the blocks are summed at all and how large they are;
    // the copy reads no more than that.
    if (!copyPath.isEmpty() && mapAllowed && expectedSize >= BlockMap::MinimumFileSize)
        builder = std::make_unique<BlockMapBuilder>(BlockMap::BlockSizeFor(quint64(expectedSize)));
}

BlockMapWriter::~BlockMapWriter() = default;

void BlockMapWriter::AddBytes(const char *data, qint64 length)
{
    if (builder)
        builder->AddBytes(data, length);
}

QByteArray BlockMapWriter::Finish(const QString &keyHex, qint64 size)
{
    // The size given here counts too, not only the expected one: a file that came out below the
    // minimum gets no map.
    if (!builder || size < BlockMap::MinimumFileSize)
        return {};
    return builder->Finish(QByteArray::fromHex(keyHex.toLatin1())).Serialize();
}

QSet<QString> BlockMapWriter::TakenPaths(const QList<GameFolder> &folders)
{
    QSet<QString> taken;
    for (const GameFolder &folder : folders) {
        taken.insert(folder.relativePath.toCaseFolded());
        // Folder "Data" with file "Big.pak" gives "data" and "data/big.pak"; a folder with an
        // empty path adds no slash, so the file is "big.pak".
        const QString prefix
            = folder.relativePath.isEmpty() ? QString() : folder.relativePath + QLatin1Char('/');
        for (const GameFile &file : folder.files)
            taken.insert((prefix + file.name).toCaseFolded());
    }
    return taken;
}

QString BlockMapWriter::MapPathOf(const QString &path)
{
    return path + QLatin1String(BlockMap::FileSuffix);
}
