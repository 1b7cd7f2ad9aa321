/*
 * Builds the tree that an update server publishes and reads folders back as maps from relative
 * path to bytes, so that a test can compare what it published with what an update left behind.
 * PublishMirror() sends one map through ManifestXml() and ZlibPacked() to become the manifest, and
 * writes the bytes of the same map as the files, so sizes and keys agree with them unless a key is
 * replaced. TreeContents() and GameFiles() return a map of the same shape.
 */
#include "TestMirror.h"

#include "manifest/ScanState.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QXmlStreamWriter>

#include <cstring>

#include <zlib.h>

QByteArray ZlibPacked(const QByteArray &bytes)
{
    // compressBound() gives the worst case, so the output always fits. `length` goes into
    // compress2() as the room available and comes back as the packed size, to which the array is
    // then cut.
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    QByteArray packed(static_cast<qsizetype>(length), '\0');
    compress2(reinterpret_cast<Bytef *>(packed.data()), &length,
              reinterpret_cast<const Bytef *>(bytes.constData()), static_cast<uLong>(bytes.size()),
              Z_BEST_SPEED);
    packed.resize(static_cast<qsizetype>(length));
    return packed;
}

QByteArray ManifestXml(const QMap<QString, QByteArray> &files, const QMap<QString, QString> &keys)
{
    // Files of the game directory itself first: no Directory can bring the empty prefix back.
    QMap<QString, QStringList> byFolder;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const int slash = it.key().lastIndexOf(QLatin1Char('/'));
        // The key keeps its trailing slash: "data/maps/a.bin" goes under "data/maps/", and cutting
        // off the key's length below leaves "a.bin". A path without a slash goes under the empty
        // key, which sorts first. Directory elements are never nested; each carries its full path.
        byFolder[slash < 0 ? QString() : it.key().left(slash + 1)].append(it.key());
    }
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Root"));
    for (auto folder = byFolder.cbegin(); folder != byFolder.cend(); ++folder) {
        if (!folder.key().isEmpty()) {
            writer.writeStartElement(QStringLiteral("Directory"));
            writer.writeAttribute(
                QStringLiteral("Name"),
                QString(folder.key()).replace(QLatin1Char('/'), QLatin1Char('\\')));
        }
        for (const QString &path : folder.value()) {
            const QByteArray &bytes = files.value(path);
            writer.writeStartElement(QStringLiteral("File"));
            writer.writeAttribute(QStringLiteral("Name"), path.mid(folder.key().size()));
            // A key given for the path is written as it stands, so a test can publish one that
            // does not match the bytes.
            writer.writeAttribute(
                QStringLiteral("Key"),
                keys.value(
                    path,
                    QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)
                                            .toHex()
                                            .toUpper())));
            writer.writeAttribute(QStringLiteral("Size"), QString::number(bytes.size()));
            writer.writeEndElement();
        }
        if (!folder.key().isEmpty())
            writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

void WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray ReadFileBytes(const QString &path)
{
    // A file that cannot be opened reads the same as an empty one.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray NoiseBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (qsizetype at = 0; at < size; at += 4) {
        const quint32 word = random.generate();
        // The last copy may be shorter than a word: a size of 10 takes 4, 4 and 2 bytes.
        std::memcpy(bytes.data() + at, &word, std::size_t(qMin<qsizetype>(4, size - at)));
    }
    return bytes;
}

QMap<QString, QByteArray> TreeContents(const QString &root)
{
    QMap<QString, QByteArray> tree;
    // Hidden and System bring in dot files and broken links, which the iterator would otherwise
    // skip, so a stray one shows up in a comparison. Folders are not entries themselves: an empty
    // one leaves no trace in the map.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        tree.insert(QDir(root).relativeFilePath(path), ReadFileBytes(path));
    }
    return tree;
}

QMap<QString, QByteArray> GameFiles(const QString &gameFolder)
{
    QMap<QString, QByteArray> files = TreeContents(gameFolder);
    // The keys are relative paths, so this drops only the record at the top, and does nothing if
    // there is none.
    files.remove(ScanState::FileName);
    return files;
}

void PublishMirror(const QString &root, const QMap<QString, QByteArray> &files,
                   const QMap<QString, QString> &keys)
{
    WriteFileBytes(root + QStringLiteral("/update/updatefile.comp"),
                   ZlibPacked(ManifestXml(files, keys)));
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        WriteFileBytes(root + QStringLiteral("/update/files/") + it.key(), it.value());
}
