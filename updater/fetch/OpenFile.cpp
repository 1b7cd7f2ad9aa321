#include "OpenFile.h"

#include "app/RegularFile.h"
#include "update/PlaceFile.h"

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
bool Adopt(QFile &file, int fd, QIODevice::OpenMode mode)
{
    struct stat status;
    if (fd < 0)
        return false;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1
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
    return Adopt(file, ::open(name.constData(), flags, 0644), QIODevice::ReadWrite);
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
    return OpenRegularFile(file, path, true);
}

bool PlaceBigFile(const QString &from, const QString &to, QString *why)
{
    int error = 0;
    if (PlaceFile(from, to, nullptr, true, &error) != FilePlacement::Failed)
        return true;
    if (why)
        *why = qt_error_string(error);
    return false;
}
