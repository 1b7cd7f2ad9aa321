#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <unistd.h>

#include <utility>

// An open file descriptor, closed with its owner.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int descriptor)
        : fd(descriptor)
    {
    }
    FileHandle(FileHandle &&other) noexcept
        : fd(std::exchange(other.fd, -1))
    {
    }
    FileHandle &operator=(FileHandle &&other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.fd, -1));
        return *this;
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() { Reset(); }

    bool isOpen() const { return fd >= 0; }
    int get() const { return fd; }

    void Reset(int descriptor = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = descriptor;
    }

private:
    int fd = -1;
};

// Writes every byte, going on after a short or an interrupted write; false with errno set on
// an error.
inline bool WriteAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// The text of errno, for messages.
QString ErrnoText();

// The names in the folder behind the handle, "." and ".." left out, in the order listed; false
// with errno set when it cannot be listed. The handle itself is not moved.
bool FolderNames(int handle, QList<QByteArray> *names);
