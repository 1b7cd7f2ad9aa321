#include "OpenFile.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// A descriptor of a plain file, handed to the QFile that closes it. A file of the updater's own
// has one name only: a second (hard) link would let its writes reach a file elsewhere.
bool Adopt(QFile &file, int fd, QIODevice::OpenMode mode, bool ownFile)
{
    struct stat status;
    if (fd < 0)
        return false;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (ownFile && status.st_nlink != 1)
        || !file.open(fd, mode | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}
#endif

} // namespace

bool OpenOwnFile(QFile &file, const QString &path, bool truncate)
{
#ifdef Q_OS_UNIX
    const QByteArray name = QFile::encodeName(path);
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    // A new file is made anew, whatever stood under its name (a link of any kind included).
    if (truncate) {
        ::unlink(name.constData());
        flags |= O_EXCL;
    }
    return Adopt(file, ::open(name.constData(), flags, 0644), QIODevice::ReadWrite, true);
#else
    if (QFileInfo(path).isSymLink())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadWrite | QIODevice::Unbuffered
                     | (truncate ? QIODevice::Truncate : QIODevice::OpenMode()));
#endif
}

bool OpenOldCopy(QFile &file, const QString &path)
{
#ifdef Q_OS_UNIX
    // Non-blocking, so that a pipe planted under the name cannot hold the open.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    return Adopt(file, ::open(QFile::encodeName(path).constData(), flags), QIODevice::ReadOnly,
                 false);
#else
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || !info.isFile())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
#endif
}
