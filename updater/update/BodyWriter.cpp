#include "BodyWriter.h"

#include "TemporaryFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstdio>
#endif

// Nothing here syncs the file to disk, and nothing needs to: the body's digest is checked
// before it takes the target's place, and every run hashes every file again, so a file that a
// power cut leaves damaged is simply fetched anew. A sync per file would cost more than the
// transfer of a small file.

BodyWriter::BodyWriter(const QString &targetPath, const QString &temporaryFolder)
    : path(targetPath)
    , folder(temporaryFolder)
{
    digest.Restart();
}

BodyWriter::~BodyWriter()
{
    discard();
}

bool BodyWriter::IsDigestKey(const QString &key)
{
    static const QRegularExpression sha1(QStringLiteral("\\A[0-9A-Fa-f]{40}\\z"));
    return sha1.match(key).hasMatch();
}

bool BodyWriter::ensureOpen()
{
    if (opened || failed)
        return !failed;
    opened = true;
    // The target's folders are made only once bytes are to be kept: a body that never comes
    // leaves the game folder as it was.
    if (!QDir().mkpath(QFileInfo(path).path()) || !MakeTemporaryFolder(folder)
        || !openTemporary()) {
        failed = true;
        return false;
    }
    // A replaced file keeps its permissions (an executable stays executable); a link standing
    // at the target is replaced, never looked through.
    const QFileInfo target(path);
    if (target.isFile() && !target.isSymLink())
        file.setPermissions(target.permissions());
    return true;
}

// A fresh name in the temporary folder, created only if nothing stands there (no link is
// followed); the random part keeps two updaters of one game folder apart.
bool BodyWriter::openTemporary()
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString name = QStringLiteral("body-%1").arg(QRandomGenerator::global()->generate64(),
                                                           16, 16, QLatin1Char('0'));
        file.setFileName(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            temporaryPath = file.fileName();
            return true;
        }
        if (!QFileInfo::exists(file.fileName()) && !QFileInfo(file.fileName()).isSymLink())
            return false; // not a name clash: the folder cannot take files
    }
    return false;
}

void BodyWriter::write(const QByteArray &bytes)
{
    received += bytes.size();
    if (bytes.isEmpty() || !ensureOpen())
        return;
    digest.AddBytes(reinterpret_cast<const unsigned char *>(bytes.constData()),
                    static_cast<quint32>(bytes.size()));
    if (keeping)
        kept += bytes;
    if (file.write(bytes) != bytes.size())
        failed = true;
}

BodyWriter::Outcome BodyWriter::commit(const QString &expectedKey)
{
    if (!ensureOpen() || failed) {
        discard(); // the target is untouched
        return Outcome::WriteFailed;
    }
    digest.Finish();
    digestHex.clear();
    digest.FormatDigestInto(digestHex, Sha1Digest::PlainHex);
    if (IsDigestKey(expectedKey)
        && QString::fromLatin1(digestHex).compare(expectedKey, Qt::CaseInsensitive) != 0) {
        discard();
        return Outcome::DigestMismatch;
    }
    const bool replaced = replaceTarget();
    if (!replaced)
        discard();
    done = true;
    return replaced ? Outcome::Committed : Outcome::WriteFailed;
}

// Renames the closed temporary file over the target: whatever stood there (a file, a link)
// is replaced in one step.
bool BodyWriter::replaceTarget()
{
    file.unsetError();
    file.close();
    if (file.error() != QFileDevice::NoError)
        return false;
#ifdef Q_OS_WIN
    const QString from = QDir::toNativeSeparators(temporaryPath);
    const QString to = QDir::toNativeSeparators(path);
    return ::MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()),
                         reinterpret_cast<const wchar_t *>(to.utf16()), MOVEFILE_REPLACE_EXISTING)
        != 0;
#else
    return ::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(path).constData())
        == 0;
#endif
}

void BodyWriter::discard()
{
    if (done)
        return;
    done = true;
    file.close();
    if (!temporaryPath.isEmpty())
        QFile::remove(temporaryPath);
}
