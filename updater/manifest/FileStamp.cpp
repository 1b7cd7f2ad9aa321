/*
 * Turns what the operating system reports about a file into a FileStamp, with one implementation
 * for Windows and one for POSIX. StampOfPath and StampOfFile both end in the same converter,
 * StampOfHandle or StampOfStatus, so a stamp taken by name can be compared with one taken from an
 * open file, as CheckFile does after hashing. Every failure gives the default stamp, whose size of
 * -1 makes it invalid. FileClockNow uses the units of the change time, so the two can be compared
 * directly.
 */
#include "FileStamp.h"

#include <QFile>
#include <QFileDevice>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <time.h>
#endif

// Two invalid stamps are equal, so a caller that needs a real match must also ask isValid, as
// CheckFile does.
bool operator==(const FileStamp &left, const FileStamp &right)
{
    return left.size == right.size && left.modified == right.modified
        && left.changed == right.changed && left.device == right.device
        && left.fileId == right.fileId;
}

qint64 FileClockNow()
{
#ifdef Q_OS_WIN
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return qint64((quint64(now.dwHighDateTime) << 32) | now.dwLowDateTime);
#else
    timespec now {};
#ifdef CLOCK_REALTIME_COARSE
    // The clock the kernel stamps files with: a change made after this reading never shows
    // an earlier time, which a finer clock could not promise.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
    ::clock_gettime(CLOCK_REALTIME, &now);
#endif
    // Widened before the multiplication, as time_t may have 32 bits: 2 s and 5 ns give 2000000005.
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

#ifdef Q_OS_WIN

namespace {

qint64 Ticks(const FILETIME &time)
{
    // The high half is widened first, because shifting a 32-bit value by 32 is undefined. High 1
    // and low 5 give 4294967301.
    return qint64((quint64(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

FileStamp StampOfHandle(HANDLE handle)
{
    FileStamp stamp;
    BY_HANDLE_FILE_INFORMATION information;
    FILE_BASIC_INFO basic;
    // The second query is there for the change time, which the first structure does not carry.
    if (!::GetFileInformationByHandle(handle, &information)
        || !::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return stamp;
    const DWORD notRegular
        = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    // The attributes rule out folders and links; the type test rules out pipes and consoles, which
    // are not disk files.
    if ((information.dwFileAttributes & notRegular) != 0 || ::GetFileType(handle) != FILE_TYPE_DISK)
        return stamp;
    stamp.size = qint64((quint64(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
    stamp.modified = Ticks(information.ftLastWriteTime);
    stamp.changed = basic.ChangeTime.QuadPart;
    stamp.device = information.dwVolumeSerialNumber;
    stamp.fileId = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return stamp;
}

} // namespace

FileStamp StampOfPath(const QString &path)
{
    // Attributes only, shared with every other user; a reparse point (link, junction) is
    // opened itself, not followed.
    const HANDLE handle = ::CreateFileW(
        reinterpret_cast<const wchar_t *>(path.utf16()), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return FileStamp();
    // A folder gets this far too, since FILE_FLAG_BACKUP_SEMANTICS lets it be opened;
    // StampOfHandle then leaves its stamp invalid.
    const FileStamp stamp = StampOfHandle(handle);
    ::CloseHandle(handle);
    return stamp;
}

FileStamp StampOfFile(const QFileDevice &file)
{
    const int descriptor = file.handle();
    if (descriptor < 0)
        return FileStamp();
    // The handle still belongs to the file, so it is not closed here as the one in StampOfPath is.
    return StampOfHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
}

#else

FileStamp StampOfStatus(const struct stat &status)
{
    FileStamp stamp;
    // Leaving before size is set is what keeps the stamp invalid.
    if (!S_ISREG(status.st_mode))
        return stamp;
    stamp.size = qint64(status.st_size);
    stamp.modified = qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changed = qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.device = quint64(status.st_dev);
    stamp.fileId = quint64(status.st_ino);
    return stamp;
}

namespace {

// The path in the file-name encoding, in `buffer` when it is plain ASCII and fits (nearly
// every game file, and then no allocation for each of them), else in `encoded`.
const char *EncodedName(const QString &path, char (&buffer)[512], QByteArray &encoded)
{
    // Strictly less, so that a path of 511 characters still has room for the terminator.
    if (path.size() < qsizetype(sizeof buffer)) {
        qsizetype i = 0;
        // One comparison accepts 1 to 127: 'A' gives 64 and passes, 128 gives 127 and fails, and 0
        // wraps round to the largest unsigned value and fails.
        for (; i < path.size() && path.at(i).unicode() - 1u < 0x7Fu; ++i)
            buffer[i] = char(path.at(i).unicode());
        if (i == path.size()) {
            buffer[i] = '\0';
            return buffer;
        }
    }
    encoded = QFile::encodeName(path);
    return encoded.constData();
}

} // namespace

FileStamp StampOfPath(const QString &path)
{
    // Both stores live here because the returned pointer leads into one of them and must stay
    // valid through lstat.
    char buffer[512];
    QByteArray encoded;
    struct stat status;
    if (::lstat(EncodedName(path, buffer, encoded), &status) != 0)
        return FileStamp();
    return StampOfStatus(status);
}

FileStamp StampOfFile(const QFileDevice &file)
{
    struct stat status;
    const int descriptor = file.handle();
    // A file that is not open has the descriptor -1 and gets no stamp.
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0)
        return FileStamp();
    return StampOfStatus(status);
}

#endif
