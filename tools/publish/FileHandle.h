#pragma once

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
