// Feeds arbitrary bytes to the manifest unpacking and compares every outcome with zlib's own
// streaming inflate: same verdict, same bytes, same length, and a sizing pass that reports the
// exact length whatever room it was given.
#include "update/ByteBuffer.h"
#include "update/DecompressFile.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Fail(const char *why)
{
    std::fprintf(stderr, "fuzz_inflate: %s\n", why);
    std::abort();
}

// The reference: true when the input begins with a complete, valid zlib stream without a
// preset dictionary whose output stays within the manifest limit.
bool ReferenceInflate(const uint8_t *data, size_t size, std::string &output)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (inflateInit2(&stream, 15) != Z_OK)
        Fail("inflateInit2");
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = uInt(size);
    unsigned char chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        output.append(reinterpret_cast<char *>(chunk), sizeof chunk - stream.avail_out);
        if (qint64(output.size()) > ManifestSizeLimit)
            break;
        if (rc == Z_BUF_ERROR && stream.avail_in == 0)
            break;
        if (rc == Z_BUF_ERROR)
            rc = Z_OK;
    }
    inflateEnd(&stream);
    return rc == Z_STREAM_END && qint64(output.size()) <= ManifestSizeLimit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string expected;
    const bool valid = ReferenceInflate(data, size, expected);

    ByteBuffer in;
    if (!in.Grow(qint32(size)))
        Fail("no memory for the input");
    if (size > 0)
        std::memcpy(in.data, data, size);
    in.length = qint32(size);

    // The one-pass unpacking the sequence uses: the same verdict (an empty input is no
    // stream), the same bytes.
    QByteArray unpacked;
    const bool unpackedOk = DecompressBytes(
        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &unpacked);
    if (unpackedOk != (valid && size > 0))
        Fail("DecompressBytes and zlib disagree on the verdict");
    if (unpackedOk && unpacked != QByteArray::fromStdString(expected))
        Fail("DecompressBytes unpacked other bytes than zlib");

    ByteBuffer out;
    const int rc = InflateToBuffer(out, in);
    if ((rc >= 0) != valid)
        Fail("InflateToBuffer and zlib disagree on the verdict");
    if (!valid)
        return 0;
    if (out.length < 0 || out.length > out.capacity)
        Fail("the output length lies outside its buffer");
    if (size_t(out.length) != expected.size()
        || (out.length > 0 && std::memcmp(out.data, expected.data(), expected.size()) != 0))
        Fail("InflateToBuffer unpacked other bytes than zlib");

    // A sizing pass into half the room must still measure the whole stream. (A pass without
    // any room measures nothing; the unpacking never makes one.)
    const qint64 fullLength = qint64(expected.size());
    if (fullLength == 0)
        return 0;
    const qint64 half = qMax<qint64>(1, fullLength / 2);
    std::string room(size_t(half), '\0');
    qint64 length = half;
    const int sizing
        = UncompressMeasured(reinterpret_cast<quint8 *>(&room[0]), &length, data, qint64(size));
    const int wanted = half < fullLength ? Z_BUF_ERROR : Z_OK;
    if (sizing != wanted || length != fullLength)
        Fail("the sizing pass did not report the full length");
    return 0;
}
