/*
 * Opens a file first and inspects it through the open handle, so the checks apply to the very file
 * that is then read. OpenDescriptor does this once for Windows and once for other systems;
 * OpenRegularFile hands the descriptor to the caller's QFile, which closes it from then on.
 * ReadRegularFile adds a size limit.
 */
#include "RegularFile.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN

// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then no plain disk file.
int OpenDescriptor(const QString &path)
{
    // Without FILE_SHARE_WRITE the open would fail while another program has the file open for
    // writing.
    const HANDLE handle
        = ::CreateFileW(reinterpret_cast<const wchar_t *>(path.utf16()), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION information {};
    if (::GetFileType(handle) != FILE_TYPE_DISK
        || !::GetFileInformationByHandle(handle, &information)
        || (information.dwFileAttributes
            & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        ::CloseHandle(handle);
        return -1;
    }
    // On success the descriptor owns the handle and closes it; only after a failure must the
    // handle be closed by itself.
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (descriptor < 0)
        ::CloseHandle(handle);
    return descriptor;
}

void CloseDescriptor(int descriptor)
{
    ::_close(descriptor);
}

#else

int OpenDescriptor(const QString &path)
{
    // O_NONBLOCK lets the open of a pipe return without a writer, so that the fstat below gets to
    // refuse it.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0)
        return -1;
    struct stat status { };
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

void CloseDescriptor(int descriptor)
{
    ::close(descriptor);
}

#endif

} // namespace

bool OpenRegularFile(QFile &file, const QString &path, bool unbuffered)
{
    const int descriptor = OpenDescriptor(path);
    if (descriptor < 0)
        return false;
    const QIODevice::OpenMode mode
        = unbuffered ? QIODevice::ReadOnly | QIODevice::Unbuffered : QIODevice::ReadOnly;
    if (!file.open(descriptor, mode, QFileDevice::AutoCloseHandle)) {
        // QFile takes the descriptor over only when its open succeeds.
        CloseDescriptor(descriptor);
        return false;
    }
    return true;
}

bool ReadRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes)
{
    QFile file;
    if (!OpenRegularFile(file, path))
        return false;
    // One byte more than allowed: a file that grows while read is not taken.
    *bytes = file.read(maxBytes + 1);
    // With maxBytes 10, a file of 10 bytes passes, while a longer one yields 11 and is refused.
    // The bytes are filled in even then, so the caller must go by the result.
    return file.error() == QFileDevice::NoError && bytes->size() <= maxBytes;
}
