#include "PartialLock.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Windows: the lock is the file opened without sharing, so that nobody else can open it,
// and deleted when the last handle closes, the process's end included. A link or junction
// planted under the name is opened as itself, never followed.
HANDLE OpenExclusive(const QString &path, DWORD disposition)
{
    const HANDLE handle = ::CreateFileW(
        reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
        disposition,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return handle;
}
#else
// POSIX: an flock on the file. The lock is tied to the file, not its name: after taking it
// the name must still lead to the very file, or a holder removed it meanwhile and someone
// may hold a new file under the name.
bool SameFile(int fd, const QByteArray &name)
{
    struct stat opened;
    struct stat named;
    return ::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0
        && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}
#endif

} // namespace

PartialLock::~PartialLock()
{
    Release();
}

bool PartialLock::Acquire(const QString &path)
{
    Release();
#ifdef Q_OS_WIN
    const HANDLE opened = OpenExclusive(path, OPEN_ALWAYS);
    if (opened == INVALID_HANDLE_VALUE)
        return false;
    handle = opened;
    lockPath = path;
    return true;
#else
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int opened
            = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (opened < 0)
            return false;
        if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
            ::close(opened);
            return false; // held by another updater
        }
        if (SameFile(opened, name)) {
            fd = opened;
            lockPath = path;
            return true;
        }
        ::close(opened);
    }
    return false;
#endif
}

void PartialLock::Release()
{
#ifdef Q_OS_WIN
    if (handle)
        ::CloseHandle(static_cast<HANDLE>(handle)); // deletes the file
    handle = nullptr;
#else
    // Removed before it is let go: whoever opened it meanwhile finds another file under the
    // name once it holds the lock, and tries again.
    if (fd >= 0) {
        ::unlink(QFile::encodeName(lockPath).constData());
        ::close(fd);
    }
    fd = -1;
#endif
    lockPath.clear();
}

bool PartialLock::IsHeld(const QString &path)
{
#ifdef Q_OS_WIN
    const HANDLE opened = OpenExclusive(path, OPEN_EXISTING);
    if (opened != INVALID_HANDLE_VALUE) {
        ::CloseHandle(opened);
        return false;
    }
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
#else
    const int opened = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0)
        return false;
    const bool held = ::flock(opened, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(opened);
    return held;
#endif
}

bool PartialLock::IsInUse(const QString &folder, const QString &name)
{
    const QString base = name.section(QLatin1Char('.'), 0, 0);
    return !base.isEmpty() && IsHeld(PathFor(folder + QLatin1Char('/') + base));
}
