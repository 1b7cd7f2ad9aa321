#pragma once

#include <QString>
#include <QtGlobal>

QT_BEGIN_NAMESPACE
class QFileDevice;
QT_END_NAMESPACE

// What the file system says about one regular file: enough to tell that its bytes are those
// seen when the stamp was taken. Any write moves the change time, even one whose author puts
// the size and the modification time back; a file replaced by another, even one of the same
// size and times, has another id. Times are in the file system's own units (nanoseconds on
// POSIX, 100 ns on Windows): compared, never shown.
struct FileStamp {
    qint64 size = -1; // -1: no stamp (missing, not a regular file, a link)
    qint64 modified = 0;
    qint64 changed = 0; // inode change time; on Windows the NTFS change time
    quint64 device = 0; // device, or the volume's serial number
    quint64 fileId = 0; // inode, or the NTFS file index

    bool isValid() const { return size >= 0; }
};

bool operator==(const FileStamp &left, const FileStamp &right);
inline bool operator!=(const FileStamp &left, const FileStamp &right)
{
    return !(left == right);
}

// The file system's clock now, in the stamps' units: a file changed from now on has a change
// time no earlier than this.
qint64 FileClockNow();

// The stamp of the regular file at the path. The last component is not followed: a link, a
// directory, a pipe or a device has no stamp, and neither has a missing file.
FileStamp StampOfPath(const QString &path);

#ifndef Q_OS_WIN
struct stat;
// The stamp that a stat, fstat or fstatat result describes.
FileStamp StampOfStatus(const struct stat &status);
#endif

// The stamp of an open file, taken from its handle: exactly the file that was read or written,
// whatever has been renamed onto its path since. Invalid unless it is a regular file.
FileStamp StampOfFile(const QFileDevice &file);
