#include "BodyWriter.h"

#include <QDir>
#include <QFileInfo>

BodyWriter::BodyWriter(const QString &targetPath)
    : path(targetPath)
    , file(targetPath)
{
    digest.Restart();
}

bool BodyWriter::ensureOpen()
{
    if (opened || failed)
        return !failed;
    opened = true;
    // The folders are made only once bytes are to be kept, as the old save did.
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly))
        failed = true;
    return !failed;
}

void BodyWriter::write(const QByteArray &bytes)
{
    received += bytes.size();
    if (bytes.isEmpty() || !ensureOpen())
        return;
    digest.AddBytes(reinterpret_cast<const unsigned char *>(bytes.constData()),
                    static_cast<quint32>(bytes.size()));
    if (file.write(bytes) != bytes.size())
        failed = true;
}

BodyWriter::Outcome BodyWriter::commit(const QString &expectedKey)
{
    if (!ensureOpen() || failed) {
        file.cancelWriting();
        file.commit(); // removes the temporary file; the target is untouched
        return Outcome::WriteFailed;
    }
    digest.Finish();
    digestHex.clear();
    digest.FormatDigestInto(digestHex, Sha1Digest::PlainHex);
    if (!expectedKey.isEmpty()
        && QString::fromLatin1(digestHex).compare(expectedKey, Qt::CaseInsensitive) != 0) {
        file.cancelWriting();
        file.commit();
        return Outcome::DigestMismatch;
    }
    return file.commit() ? Outcome::Committed : Outcome::WriteFailed;
}
