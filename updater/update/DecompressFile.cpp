#include "DecompressFile.h"

#include "ByteBuffer.h"

#include <QFile>

#include <zlib.h>

#include <cstring>
#include <limits>

static_assert(ManifestSizeLimit <= std::numeric_limits<qint32>::max(),
              "a manifest must fit in the 32-bit lengths of ByteBuffer");

namespace {

constexpr qint32 FirstGuess = 8192;

void CloseBoth(QFile *input, QFile *output)
{
    if (input)
        input->close();
    if (output)
        output->close();
}

} // namespace

bool DecompressBytes(const QByteArray &packed, QByteArray *unpacked)
{
    unpacked->clear();
    if (packed.size() > ManifestSizeLimit)
        return false;
    ByteBuffer in;
    if (!packed.isEmpty()) {
        if (!in.Grow(qint32(packed.size())))
            return false;
        std::memcpy(in.data, packed.constData(), size_t(packed.size()));
        in.length = qint32(packed.size());
    }
    ByteBuffer out;
    // On failure the buffer holds the guess's uninitialised bytes, never handed out.
    if (InflateToBuffer(out, in) < Z_OK)
        return false;
    *unpacked = QByteArray(reinterpret_cast<const char *>(out.data), out.length);
    return true;
}

bool DecompressFile(QFile *input, QFile *output)
{
    if (!input || !output || !input->isOpen() || !output->isOpen()) {
        CloseBoth(input, output);
        return false;
    }
    const qint64 size = input->size();
    const QByteArray packed = size > ManifestSizeLimit ? QByteArray() : input->read(size);
    const bool read = size <= ManifestSizeLimit && packed.size() == size;
    input->close();

    QByteArray unpacked;
    if (!read || !DecompressBytes(packed, &unpacked)) {
        output->close(); // nothing written: a failed unpacking leaves no manifest to read
        return false;
    }
    // A manifest cut short by a full disk would read as a shorter valid one, so a write that
    // fails is a failed unpacking.
    bool written = output->write(unpacked) == unpacked.size();
    output->close();
    written = written && output->error() == QFileDevice::NoError;
    return written;
}

bool DecompressFile(FILE *input, FILE *output)
{
    QFile in;
    QFile out;
    const bool inOpen = input && in.open(input, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    const bool outOpen
        = output && out.open(output, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    // A stream that QFile could not take over is still closed, as the caller expects.
    if (input && !inOpen)
        std::fclose(input);
    if (output && !outOpen)
        std::fclose(output);
    if (!inOpen || !outOpen) {
        CloseBoth(&in, &out);
        return false;
    }
    return DecompressFile(&in, &out);
}

int InflateToBuffer(ByteBuffer &out, const ByteBuffer &in)
{
    if (out.length == 0) {
        if (out.capacity < FirstGuess && !out.Grow(FirstGuess))
            return Z_MEM_ERROR;
        out.length = FirstGuess;
    }

    qint64 length = out.length;
    int rc = UncompressMeasured(out.data, &length, in.data, in.length);
    if (rc == Z_BUF_ERROR) {
        // The first pass measured the whole stream; UncompressMeasured stops beyond the
        // limit, so the length fits in 32 bits.
        if (length > ManifestSizeLimit)
            return Z_MEM_ERROR;
        if (out.capacity < length && !out.Grow(qint32(length)))
            return Z_MEM_ERROR;
        out.length = qint32(length);
        rc = UncompressMeasured(out.data, &length, in.data, in.length);
    }
    if (rc >= Z_OK)
        out.length = qint32(length);
    return rc;
}

int UncompressMeasured(quint8 *dest, qint64 *destLength, const quint8 *source, qint64 sourceLength)
{
    if (!destLength || *destLength < 0 || sourceLength < 0 || sourceLength > ManifestSizeLimit)
        return Z_MEM_ERROR;

    z_stream stream {};
    stream.next_in = const_cast<Bytef *>(source);
    stream.avail_in = uInt(sourceLength);
    const int init = inflateInit2(&stream, MAX_WBITS);
    if (init != Z_OK)
        return init;

    const uInt room = uInt(qMin<qint64>(*destLength, ManifestSizeLimit));
    qint64 produced = 0;
    bool overflow = false;
    for (;;) {
        // Every pass writes over the previous one: only the total is kept.
        stream.next_out = dest;
        stream.avail_out = room;
        const int rc = inflate(&stream, Z_FINISH);
        produced += room - stream.avail_out;
        if (produced > ManifestSizeLimit) {
            inflateEnd(&stream);
            return Z_MEM_ERROR;
        }
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_NEED_DICT || (rc == Z_BUF_ERROR && stream.avail_in == 0)) {
            inflateEnd(&stream);
            return Z_DATA_ERROR;
        }
        if (rc != Z_BUF_ERROR) {
            inflateEnd(&stream);
            return rc;
        }
        overflow = true;
        // Room left means no progress is possible: measured what there is. (With no room at
        // all nothing can be measured either.)
        if (stream.avail_out > 0 || room == 0)
            break;
    }

    *destLength = produced;
    const int end = inflateEnd(&stream);
    if (end != Z_OK)
        return end;
    return overflow ? Z_BUF_ERROR : Z_OK;
}
