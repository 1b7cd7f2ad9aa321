#include "OpenFile.h"

#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// A descriptor of a plain file, handed to the QFile that closes it.
bool Adopt(QFile &file, int fd, QIODevice::OpenMode mode)
{
    struct stat status;
    if (fd < 0)
        return false;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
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
    const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    return Adopt(file, ::open(QFile::encodeName(path).constData(), flags, 0644),
                 QIODevice::ReadWrite);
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
    return Adopt(file, ::open(QFile::encodeName(path).constData(), flags), QIODevice::ReadOnly);
#else
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || !info.isFile())
        return false;
    file.setFileName(path);
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
#endif
}
