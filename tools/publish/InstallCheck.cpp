#include "InstallCheck.h"

#include "PlainFile.h"

#include "manifest/FileUpdateRetriever.h"
#include "update/DecompressFile.h"

#include <QXmlStreamReader>

namespace {

// A zlib stream starts with a header whose method is deflate and whose two bytes, read as one
// big-endian number, are a multiple of 31. An XML document never starts that way.
bool LooksCompressed(const QByteArray &head)
{
    if (head.size() < 2)
        return false;
    const auto first = static_cast<quint8>(head.at(0));
    const auto second = static_cast<quint8>(head.at(1));
    return (first & 0x0f) == 8 && ((first << 8) | second) % 31 == 0;
}

} // namespace

bool InstallCheck::Run(const QString &manifestPath, const QString &gameDir)
{
    // Read once and used as read: unpacked, checked and scanned from the same bytes.
    // A pipe or a device at the path is refused, never waited on or read without end.
    QByteArray document;
    QString problem;
    switch (ReadPlainFile(manifestPath, ManifestSizeLimit, &document, &problem)) {
    case PlainFileRead::Read:
        break;
    case PlainFileRead::Missing:
        error = QStringLiteral("%1: cannot be read: it does not exist").arg(manifestPath);
        return false;
    case PlainFileRead::Unusable:
        error = QStringLiteral("%1: cannot be read: %2").arg(manifestPath, problem);
        return false;
    }
    if (LooksCompressed(document)) {
        QByteArray unpacked;
        if (!DecompressBytes(document, &unpacked)) {
            error = QStringLiteral("%1: the updater cannot unpack it").arg(manifestPath);
            return false;
        }
        document = unpacked;
    }
    if (!CheckDocument(document))
        return false;

    FileUpdateRetriever retriever(ManifestDocument {document}, gameDir);
    QObject::connect(&retriever, &FileUpdateRetriever::finished,
                     [this](const QList<SFile> &files) { fetch = files; });
    QObject::connect(&retriever, &FileUpdateRetriever::refused,
                     [this](const QStringList &entries) { refused = entries; });
    retriever.GetListFilesToUpdate();
    return true;
}

bool InstallCheck::CheckDocument(const QByteArray &document)
{
    // The updater refuses a document that does not begin with Root, and uses a broken one up
    // to its first fault; an operator wants to hear about either.
    QXmlStreamReader reader(document);
    bool rootSeen = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isWhitespace() || reader.isStartDocument() || reader.isEndDocument())
            continue;
        if (!rootSeen) {
            if (!reader.isStartElement() || reader.name() != QLatin1String("Root")) {
                error = QStringLiteral("the manifest does not begin with its Root element, so "
                                       "the updater would fetch nothing");
                return false;
            }
            rootSeen = true;
        } else if (reader.isStartElement() && reader.name() == QLatin1String("File")) {
            ++listed;
        }
    }
    if (reader.hasError()) {
        error = QStringLiteral("the manifest is broken at line %1 (%2): the updater would use it "
                               "only up to there")
                    .arg(reader.lineNumber())
                    .arg(reader.errorString());
        return false;
    }
    if (!rootSeen) {
        error = QStringLiteral("the manifest is empty");
        return false;
    }
    return true;
}
