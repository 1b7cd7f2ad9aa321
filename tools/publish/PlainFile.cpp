/*
 * Reads and replaces single files relative to an open folder handle, without following a link at
 * the file's own name. ReadPlainFile and ReplaceFile open the folder of a path, where links are
 * followed, and pass the bare name to their At versions. Reading checks type and size on the
 * opened handle; replacing fills a temporary sibling and renames it over the name.
 */
#include "PlainFile.h"

#include "FileHandle.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The handle of a path's folder, reached as the operator wrote the path; the file's own name is
// then opened from it without following a link.
FileHandle FolderOfPath(const QString &path)
{
    return FileHandle(::open(QFile::encodeName(QFileInfo(path).path()).constData(),
                             O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
}

QString RandomSuffix()
{
    // Base 36 uses digits and lower-case letters only, at most 13 of them for 64 bits, so the
    // suffix fits in a file name.
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

} // namespace

PlainFileRead ReadPlainFile(const QString &path, qint64 maxSize, QByteArray *bytes,
                            QString *errorString)
{
    const FileHandle folder = FolderOfPath(path);
    if (!folder.isOpen()) {
        // A missing folder counts as a missing file, and Missing sets no message.
        if (errno == ENOENT)
            return PlainFileRead::Missing;
        *errorString = ErrnoText();
        return PlainFileRead::Unusable;
    }
    return ReadPlainFileAt(folder.get(), QFileInfo(path).fileName(), maxSize, bytes, errorString);
}

PlainFileRead ReadPlainFileAt(int folder, const QString &name, qint64 maxSize, QByteArray *bytes,
                              QString *errorString)
{
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the type check
    // below could refuse it.
    const FileHandle file(openat(folder, QFile::encodeName(name).constData(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isOpen()) {
        if (errno == ENOENT)
            return PlainFileRead::Missing;
        *errorString = errno == ELOOP ? QStringLiteral("is a symbolic link") : ErrnoText();
        return PlainFileRead::Unusable;
    }
    struct stat status { };
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        *errorString = QStringLiteral("is not a regular file");
        return PlainFileRead::Unusable;
    }
    if (status.st_size > maxSize) {
        *errorString = QStringLiteral("is larger than %1 bytes").arg(maxSize);
        return PlainFileRead::Unusable;
    }
    QFile reader;
    // The descriptor belongs to file, which closes it; reader only borrows it.
    if (!reader.open(file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *errorString = reader.errorString();
        return PlainFileRead::Unusable;
    }
    *bytes = reader.read(maxSize + 1);
    // The file may have grown since fstat, so one byte more than allowed is requested: with a
    // limit of 10, getting 11 bytes proves it too large. By then bytes has been overwritten, so
    // its content counts only when Read is returned.
    if (reader.error() != QFileDevice::NoError || bytes->size() > maxSize) {
        *errorString = reader.error() != QFileDevice::NoError
            ? reader.errorString()
            : QStringLiteral("is larger than %1 bytes").arg(maxSize);
        return PlainFileRead::Unusable;
    }
    return PlainFileRead::Read;
}

bool ReplaceFile(const QString &path, const QByteArray &bytes, QString *errorString)
{
    const FileHandle folder = FolderOfPath(path);
    if (!folder.isOpen()) {
        *errorString = QStringLiteral("%1: cannot be written: %2").arg(path, ErrnoText());
        return false;
    }
    return ReplaceFileAt(folder.get(), QFileInfo(path).fileName(), path, bytes, errorString);
}

bool ReplaceFileAt(int folder, const QString &name, const QString &shownPath,
                   const QByteArray &bytes, QString *errorString)
{
    // Unlike QSaveFile, which writes through a link to its target: the new file is made beside
    // it, never over an existing entry, and renamed over whatever stands at the name.
    QByteArray temporary;
    FileHandle file;
    // O_EXCL fails on a name already taken, which a new random suffix gets round; any other error
    // would recur, so it ends the loop at once.
    for (int attempt = 0; attempt < 100 && !file.isOpen(); ++attempt) {
        temporary = QFile::encodeName(QLatin1Char('.') + name + QLatin1Char('.') + RandomSuffix());
        file.Reset(openat(folder, temporary.constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!file.isOpen() && errno != EEXIST)
            break;
    }
    // The order matters: mode and content are complete before the rename, so a reader finds the
    // old file or the whole new one. fchmod restores the bits that the umask may have removed at
    // creation. The rename replaces a link standing at the name, not its target.
    const bool written = file.isOpen() && fchmod(file.get(), 0644) == 0
        && WriteAll(file.get(), bytes.constData(), bytes.size())
        && renameat(folder, temporary.constData(), folder, QFile::encodeName(name).constData())
            == 0;
    // The message is built before unlinkat, which may change errno. An open file here means the
    // rename did not succeed, so the temporary entry is still there to remove.
    if (!written) {
        *errorString = QStringLiteral("%1: cannot be written: %2").arg(shownPath, ErrnoText());
        if (file.isOpen())
            unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    return true;
}
