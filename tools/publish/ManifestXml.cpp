/*
 * Writes the folder list as the XML manifest, works out its size before the keys are known, and
 * packs it with zlib. ManifestXmlSize runs the same writer as the real manifest, so a change to
 * the layout reaches both.
 */
#include "ManifestXml.h"

#include "GameTree.h"

#include <QXmlStreamWriter>

#include <zlib.h>

namespace {

void WriteFiles(QXmlStreamWriter &writer, const QList<GameFile> &files)
{
    for (const GameFile &file : files) {
        writer.writeEmptyElement(QStringLiteral("File"));
        writer.writeAttribute(QStringLiteral("Name"), file.name);
        writer.writeAttribute(QStringLiteral("Key"), file.key);
        writer.writeAttribute(QStringLiteral("Size"), QString::number(file.size));
    }
}

} // namespace

QByteArray ManifestXml(const QList<GameFolder> &folders)
{
    QByteArray xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("Root"));
    for (const GameFolder &folder : folders) {
        // GAME_DIR's files stand directly under Root, without a Directory element.
        if (folder.relativePath.isEmpty()) {
            WriteFiles(writer, folder.files);
            continue;
        }
        // Directory elements are not nested, so each carries its whole path: "data/maps" becomes
        // "data\maps\", ready to have a file name put after it.
        QString name = folder.relativePath;
        name.replace(QLatin1Char('/'), QLatin1Char('\\'));
        name += QLatin1Char('\\');
        writer.writeStartElement(QStringLiteral("Directory"));
        writer.writeAttribute(QStringLiteral("Name"), name);
        WriteFiles(writer, folder.files);
        writer.writeEndElement();
    }
    writer.writeEndDocument();
    return xml;
}

// Works on its own copy of the list, so the caller's keys stay untouched. Any 40 hexadecimal
// digits take the same room, so zeros give the true length.
qint64 ManifestXmlSize(QList<GameFolder> folders)
{
    for (GameFolder &folder : folders) {
        for (GameFile &file : folder.files)
            file.key = QString(40, QLatin1Char('0'));
    }
    return ManifestXml(folders).size();
}

QByteArray CompressManifest(const QByteArray &xml)
{
    // The largest size that the packed form can have; compress2 then sets length to the size used,
    // and the array is cut to it.
    uLongf length = compressBound(static_cast<uLong>(xml.size()));
    QByteArray compressed(static_cast<qsizetype>(length), Qt::Uninitialized);
    const int rc = compress2(reinterpret_cast<Bytef *>(compressed.data()), &length,
                             reinterpret_cast<const Bytef *>(xml.constData()),
                             static_cast<uLong>(xml.size()), Z_BEST_COMPRESSION);
    // An empty array means failure, as even empty input packs to a few bytes.
    if (rc != Z_OK)
        return {};
    compressed.resize(static_cast<qsizetype>(length));
    return compressed;
}
