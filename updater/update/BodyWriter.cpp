#include "BodyWriter.h"

#include "TemporaryFolder.h"
#include "manifest/RenameOver.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>

#ifndef Q_OS_WIN
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>
#endif

// Nothing here syncs the file to disk: the body's digest is checked before it takes the
// target's place, and a sync per file would cost more than the transfer of a small file. A
// power cut that loses a written file's bytes shows at the next start when it also changes
// the file's size or times, as it does on file systems that write data before metadata;
// otherwise only a run with --verify finds it.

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
        reason = file.error() != QFileDevice::NoError ? file.errorString() : qt_error_string(errno);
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
    if (file.write(bytes) != bytes.size()) {
        reason = file.errorString();
        failed = true;
    }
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
// is replaced in one step, an empty folder too (one that holds anything stays, and the commit
// fails).
bool BodyWriter::replaceTarget()
{
    file.unsetError();
#ifndef Q_OS_WIN
    // Kept across the rename: the stamp is that of the file written, whatever comes to stand
    // under its name afterwards.
    const int written = ::dup(file.handle());
#endif
    file.close();
    const Placement placed
        = file.error() == QFileDevice::NoError ? PlaceOver(temporaryPath, path) : Placement::Failed;
#ifdef Q_OS_WIN
    if (placed != Placement::Failed)
        stamp = StampOfPath(path);
#else
    struct stat status;
    if (placed == Placement::Renamed && written >= 0 && ::fstat(written, &status) == 0)
        stamp = StampOfStatus(status);
    else if (placed == Placement::Copied)
        stamp = StampOfPath(path);
    if (written >= 0)
        ::close(written);
#endif
    return placed != Placement::Failed;
}

BodyWriter::Placement BodyWriter::PlaceOver(const QString &from, const QString &to)
{
    if (RenameOver(from, to))
        return Placement::Renamed;
    const QFileInfo target(to);
    if (target.isDir() && !target.isSymLink() && QDir().rmdir(to) && RenameOver(from, to))
        return Placement::Renamed;
    return ReplaceFromBeside(from, to) ? Placement::Copied : Placement::Failed;
}

// A target on another file system than the temporary folder (a folder of the game mounted
// from elsewhere) cannot be renamed into place from there. The checked bytes are copied
// beside it first, under a fresh name of the updater's that no game file takes (the copy
// never replaces anything), and renamed over it from there.
bool BodyWriter::ReplaceFromBeside(const QString &from, const QString &to)
{
    const QString targetFolder = QFileInfo(to).path();
    if (QStorageInfo(targetFolder) == QStorageInfo(QFileInfo(from).path()))
        return false; // not the reason the rename failed
    const QString beside = targetFolder
        + QStringLiteral("/updatefile.tmp.%1")
              .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    if (!QFile::copy(from, beside))
        return false;
    if (!RenameOver(beside, to)) {
        QFile::remove(beside);
        return false;
    }
    QFile::remove(from);
    return true;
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
