#include "BodyWriter.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Nothing here syncs the file to disk, and nothing needs to: the body's digest is checked
// before it takes the target's place, and every run hashes every file again, so a file that a
// power cut leaves damaged is simply fetched anew. A sync per file would cost more than the
// transfer of a small file.

namespace {

const QString PartSuffix = QStringLiteral(".part");

} // namespace

BodyWriter::BodyWriter(const QString &targetPath)
    : path(targetPath)
{
    digest.Restart();
}

BodyWriter::~BodyWriter()
{
    discard();
}

bool BodyWriter::ensureOpen()
{
    if (opened || failed)
        return !failed;
    opened = true;
    // The folders are made only once bytes are to be kept, as the old save did.
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        failed = true;
        return false;
    }
    if (openUnnamed(folder))
        return true;
    partPath = path + PartSuffix;
    file.setFileName(partPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failed = true;
        return false;
    }
    // A replaced file keeps its permissions (an executable stays executable).
    if (QFileInfo::exists(path))
        file.setPermissions(QFile::permissions(path));
    return true;
}

// A file made in the folder without a name (Linux O_TMPFILE): it vanishes with the process
// unless the commit links it. False where the folder's file system cannot do it.
bool BodyWriter::openUnnamed(const QString &folder)
{
#ifdef O_TMPFILE
    const int fd
        = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return true;
    ::close(fd);
#else
    Q_UNUSED(folder);
#endif
    return false;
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
        discard(); // the target is untouched
        return Outcome::WriteFailed;
    }
    digest.Finish();
    digestHex.clear();
    digest.FormatDigestInto(digestHex, Sha1Digest::PlainHex);
    if (!expectedKey.isEmpty()
        && QString::fromLatin1(digestHex).compare(expectedKey, Qt::CaseInsensitive) != 0) {
        discard();
        return Outcome::DigestMismatch;
    }
    if (!file.flush()) {
        discard();
        return Outcome::WriteFailed;
    }
    const bool replaced = partPath.isEmpty() ? linkUnnamed() : replaceTarget();
    if (!replaced)
        discard();
    done = true;
    return replaced ? Outcome::Committed : Outcome::WriteFailed;
}

// Gives the unnamed file the target's name: at once for a new file, through a name beside the
// target (linked, then renamed over it) when one exists already.
bool BodyWriter::linkUnnamed()
{
#ifdef O_TMPFILE
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.handle());
    const QByteArray target = QFile::encodeName(path);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(), AT_SYMLINK_FOLLOW)
        == 0) {
        file.close();
        return true;
    }
    if (errno != EEXIST)
        return false;
    struct stat existing;
    if (::stat(target.constData(), &existing) == 0)
        ::fchmod(file.handle(), existing.st_mode & 07777);
    partPath = path + PartSuffix;
    const QByteArray part = QFile::encodeName(partPath);
    ::unlink(part.constData()); // left by an updater killed between the link and the rename
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, part.constData(), AT_SYMLINK_FOLLOW) != 0) {
        partPath.clear(); // not made: nothing to remove
        return false;
    }
    return replaceTarget();
#else
    return false;
#endif
}

// Renames the closed temporary file over the target.
bool BodyWriter::replaceTarget()
{
    file.unsetError();
    file.close();
    if (file.error() != QFileDevice::NoError)
        return false;
#ifdef Q_OS_WIN
    const QString from = QDir::toNativeSeparators(partPath);
    const QString to = QDir::toNativeSeparators(path);
    return ::MoveFileExW(reinterpret_cast<const wchar_t *>(from.utf16()),
                         reinterpret_cast<const wchar_t *>(to.utf16()), MOVEFILE_REPLACE_EXISTING)
        != 0;
#else
    return ::rename(QFile::encodeName(partPath).constData(), QFile::encodeName(path).constData())
        == 0;
#endif
}

void BodyWriter::discard()
{
    if (done)
        return;
    done = true;
    file.close();
    if (!partPath.isEmpty())
        QFile::remove(partPath);
}
