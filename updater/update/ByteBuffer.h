#pragma once

#include <QtGlobal>

#include <new>

// Working buffer of the manifest unpacking: an owned heap array and its 32-bit lengths.
struct ByteBuffer {
    quint8 *data = nullptr; // null when nothing is allocated
    qint32 length = 0; // bytes in use
    qint32 capacity = 0; // size of the array

    ByteBuffer() = default;
    ~ByteBuffer() { delete[] data; }
    ByteBuffer(const ByteBuffer &) = delete;
    ByteBuffer &operator=(const ByteBuffer &) = delete;

    // Replaces the array by one of exactly size bytes; the old contents are not kept. On
    // failure (negative size, no memory) the buffer is left empty and false is returned.
    bool Grow(qint32 size)
    {
        delete[] data;
        data = nullptr;
        length = 0;
        capacity = 0;
        if (size < 0)
            return false;
        data = new (std::nothrow) quint8[size > 0 ? size : 1];
        if (!data)
            return false;
        capacity = size;
        return true;
    }
};
