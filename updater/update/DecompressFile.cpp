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

namespace {

// The length the whole stream unpacks to, found by decoding what is left of it on a copy of
// the stream into scratch space; -1 when it would pass the bound or does not end as a stream
// should.
qint64 MeasuredLength(z_stream &stream)
{
    z_stream copy;
    if (inflateCopy(&copy, &stream) != Z_OK)
        return -1;
    QByteArray scratch(64 * 1024, Qt::Uninitialized);
    int rc = Z_OK;
    do {
        copy.next_out = reinterpret_cast<Bytef *>(scratch.data());
        copy.avail_out = uInt(scratch.size());
        rc = inflate(&copy, Z_FINISH);
    } while ((rc == Z_OK || rc == Z_BUF_ERROR) && copy.avail_out == 0
             && qint64(copy.total_out) <= ManifestSizeLimit);
    const qint64 length = qint64(copy.total_out);
    inflateEnd(&copy);
    return rc == Z_STREAM_END && length <= ManifestSizeLimit ? length : -1;
}

} // namespace

bool DecompressBytes(const QByteArray &packed, QByteArray *unpacked)
{
    unpacked->clear();
    if (packed.isEmpty() || packed.size() > ManifestSizeLimit)
        return false;
    // One pass straight into the result: a manifest packs to about a third, so the first
    // guess nearly always holds it. Only a stream that unpacks to more is measured before the
    // result grows, which keeps a stream of gigabytes from taking more than its guess. (The
    // measuring pass of InflateToBuffer decoded every manifest twice: 120 ms of a 6 MiB
    // manifest of 200,000 entries.)
    z_stream stream {};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    if (inflateInit2(&stream, MAX_WBITS) != Z_OK)
        return false;
    QByteArray out(qBound<qint64>(FirstGuess, 4 * qint64(packed.size()), ManifestSizeLimit),
                   Qt::Uninitialized);
    bool whole = false;
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef *>(out.data()) + stream.total_out;
        stream.avail_out = uInt(out.size() - qsizetype(stream.total_out));
        const int rc = inflate(&stream, Z_FINISH);
        whole = rc == Z_STREAM_END;
        // Room left without an end: the stream stops short, or is no zlib stream.
        if (whole || (rc != Z_OK && rc != Z_BUF_ERROR) || stream.avail_out > 0)
            break;
        const qint64 length = MeasuredLength(stream);
        if (length < 0)
            break;
        out.resize(qsizetype(length) + 1); // a byte spare: the next pass has room and ends
    }
    const qsizetype length = qsizetype(stream.total_out);
    inflateEnd(&stream);
    if (!whole)
        return false;
    out.truncate(length);
    *unpacked = std::move(out);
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
