/*
 * Keeps the version and signed digest that later manifests are compared with, as a short text
 * file. Reading is tolerant and falls back to version 0 with an empty digest; writing goes through
 * BodyWriter, so the new text takes the old file's place only at commit. ReadAcceptedVersion runs
 * the full read and drops the digest.
 */
#include "AcceptedVersion.h"

#include "app/LocalPath.h"
#include "app/RegularFile.h"
#include "update/BodyWriter.h"

namespace {

const QByteArray DigestPrefix = "signed: ";
constexpr qint64 MaxFileSize = 256; // both lines fit in a fraction of it

bool IsDigestText(const QByteArray &text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

QString AcceptedVersionPath(const QString &pathToUpdate)
{
    return LocalPath(pathToUpdate + QStringLiteral("updatefile.version"));
}

AcceptedManifest ReadAcceptedManifest(const QString &path)
{
    AcceptedManifest accepted;
    QByteArray bytes;
    if (!ReadRegularFile(path, MaxFileSize, &bytes))
        return accepted;
    const QList<QByteArray> lines = bytes.split('\n');
    // Lenient: the leading digits of the first line, surrounding blanks ignored.
    const QByteArray first = lines.value(0).trimmed();
    // "42abc" gives 2 digits and version 42; "v42" gives none, so the conversion fails and the
    // defaults are returned.
    qsizetype digits = 0;
    while (digits < first.size() && first.at(digits) >= '0' && first.at(digits) <= '9')
        ++digits;
    bool ok = false;
    const quint64 version = first.left(digits).toULongLong(&ok);
    if (!ok)
        return accepted;
    accepted.version = version;
    // Empty when the file has one line. A digest of the wrong length or case is dropped while the
    // version stays.
    const QByteArray second = lines.value(1).trimmed();
    if (second.startsWith(DigestPrefix) && IsDigestText(second.mid(DigestPrefix.size())))
        accepted.signedDigest = second.mid(DigestPrefix.size());
    return accepted;
}

quint64 ReadAcceptedVersion(const QString &path)
{
    return ReadAcceptedManifest(path).version;
}

bool WriteAcceptedManifest(const QString &path, const AcceptedManifest &accepted,
                           const QString &temporaryFolder)
{
    QByteArray text = QByteArray::number(accepted.version) + '\n';
    if (!accepted.signedDigest.isEmpty())
        text += DigestPrefix + accepted.signedDigest + '\n';
    BodyWriter writer(path, temporaryFolder);
    writer.write(text);
    // The empty key is no SHA-1 text, so commit compares no digest here.
    return writer.commit(QString()) == BodyWriter::Outcome::Committed;
}
