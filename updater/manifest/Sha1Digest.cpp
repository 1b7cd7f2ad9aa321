/*
 * Computes SHA-1 over data that arrives in pieces of any size and turns the result into text.
 * AddBytes keeps an incomplete block in the object and passes complete ones to the compression
 * engine, a choice shared by the whole process. Finish pads through AddBytes as well, stores the
 * digest and then clears the running state, so the formatting functions read only the stored
 * digest. The file functions feed AddBytes chunk by chunk, and the FileDigestText pair runs the
 * whole sequence.
 */
#include "Sha1Digest.h"

#include "Sha1Compress.h"

#include <QFile>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

bool PortableRequested()
{
    const char *value = std::getenv("ZEY_SHA1_PORTABLE");
    return value && *value && std::strcmp(value, "0") != 0;
}

Sha1Engine StartEngine()
{
    return Sha1CompressHardwareSupported() && !PortableRequested() ? Sha1Engine::Hardware
                                                                   : Sha1Engine::Portable;
}

std::atomic<Sha1Engine> &ActiveEngine()
{
    // Set up on first use, so a digest made during static initialization also finds a chosen
    // engine.
    static std::atomic<Sha1Engine> engine {StartEngine()};
    return engine;
}

void CompressBlocks(Sha1Digest &sha, const quint8 *blocks, std::size_t count)
{
    // Read anew at each call: a switch in mid-message is harmless because both engines continue
    // from the same chaining words. Relaxed order is enough, as no other data depends on the
    // value.
    if (ActiveEngine().load(std::memory_order_relaxed) == Sha1Engine::Hardware)
        Sha1CompressHardware(sha.chaining, blocks, count);
    else
        Sha1CompressPortable(sha.chaining, sha.workspace, blocks, count);
}

} // namespace

bool Sha1HardwareAvailable()
{
    static const bool available = Sha1CompressHardwareSupported();
    return available;
}

Sha1Engine Sha1ActiveEngine()
{
    return ActiveEngine().load();
}

Sha1Engine Sha1SelectEngine(Sha1Engine engine)
{
    if (engine == Sha1Engine::Hardware && !Sha1HardwareAvailable())
        engine = Sha1Engine::Portable;
    ActiveEngine().store(engine);
    return engine;
}

Sha1Digest::Sha1Digest()
{
    Restart();
}

Sha1Digest::~Sha1Digest()
{
    Restart();
}

void Sha1Digest::ContinueFrom(const Sha1Digest &other)
{
    // The partly filled block must come along with the bit count, which says how many of its bytes
    // are valid. workspace is not needed, since each compression fills it afresh.
    std::memcpy(chaining, other.chaining, sizeof chaining);
    std::memcpy(bitCount, other.bitCount, sizeof bitCount);
    std::memcpy(block, other.block, sizeof block);
}

void Sha1Digest::Restart()
{
    chaining[0] = 0x67452301u;
    chaining[1] = 0xEFCDAB89u;
    chaining[2] = 0x98BADCFEu;
    chaining[3] = 0x10325476u;
    chaining[4] = 0xC3D2E1F0u;
    bitCount[0] = 0;
    bitCount[1] = 0;
}

void Sha1Digest::AddBytes(const void *data, quint32 length)
{
    const quint8 *input = static_cast<const quint8 *>(data);
    const quint32 previousLow = bitCount[0];
    bitCount[0] += length << 3;
    // A sum smaller than before means the low word wrapped, so one is carried.
    if (bitCount[0] < previousLow)
        ++bitCount[1];
    // These are the three bits that length << 3 pushes out: 0x20000000 bytes add 0 to the low word
    // and 1 to the high one.
    bitCount[1] += length >> 29;

    // Bytes waiting in block, taken from the count before this call. With 60 held and 200 added, 4
    // complete the block, 192 are compressed in place as 3 blocks and 4 stay behind.
    quint32 held = (previousLow >> 3) & 63;
    quint32 done = 0;
    if (held + length >= 64) {
        done = 64 - held;
        std::memcpy(block + held, input, done);
        CompressBlocks(*this, block, 1);
        // Complete blocks straight from the caller's memory.
        const quint32 runs = (length - done) / 64;
        if (runs > 0) {
            CompressBlocks(*this, input + done, runs);
            done += runs * 64;
        }
        held = 0;
    }
    std::memcpy(block + held, input + done, length - done);
}

void Sha1Digest::Finish()
{
    // The length goes in high word first, and must be taken before the padding, which AddBytes
    // counts too.
    quint8 lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = quint8(bitCount[i < 4 ? 1 : 0] >> ((3 - (i & 3)) * 8));

    const quint8 one = 0x80;
    const quint8 zero = 0;
    AddBytes(&one, 1);
    // Stops at 56 bytes into a block, leaving room for the 8 length bytes. A 3-byte message gets
    // 0x80 and 52 zeros; a 60-byte one runs on into a second block with 59 zeros.
    while ((bitCount[0] & 0x1F8) != 0x1C0)
        AddBytes(&zero, 1);
    AddBytes(lengthBytes, 8);

    for (int i = 0; i < 20; ++i)
        digest[i] = quint8(chaining[i / 4] >> ((3 - (i % 4)) * 8));

    // Leave nothing of the message behind: the zeroed block, compressed into zeroed chaining
    // words by the portable compression, overwrites the schedule in workspace too.
    std::memset(block, 0, sizeof block);
    std::memset(chaining, 0, sizeof chaining);
    bitCount[0] = 0;
    bitCount[1] = 0;
    Sha1CompressPortable(chaining, workspace, block, 1);
}

bool Sha1Digest::DigestFileContents(const char *path)
{
    if (!path)
        return false;
    return DigestFileContents(QFile::decodeName(path));
}

bool Sha1Digest::DigestFileContents(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    return DigestOpenFile(file);
}

bool Sha1Digest::DigestOpenFile(QIODevice &file)
{
    // Too large a buffer for the stack; a failed allocation is reported as false instead of
    // thrown.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[ReadChunkSize]);
    if (!buffer)
        return false;

    qint64 got = 0;
    do {
        got = file.read(buffer.get(), ReadChunkSize);
        if (got > 0)
            AddBytes(buffer.get(), quint32(got));
    } while (got == ReadChunkSize);
    // A short read is the end of the file unless the read failed.
    return got >= 0;
}

bool Sha1Digest::FormatDigest(char *text, TextForm form) const
{
    const char *first = nullptr;
    const char *further = nullptr;
    switch (form) {
    case SpacedHex:
        first = "%02X";
        further = " %02X";
        break;
    case Decimal:
        first = "%u";
        further = " %u";
        break;
    case PlainHex:
        first = "%02X";
        further = "%02X";
        break;
    }
    // first is still null when form matched no case.
    if (!text || !first)
        return false;

    char *end = text;
    for (int i = 0; i < 20; ++i) {
        char scratch[15];
        const int written
            = std::snprintf(scratch, sizeof scratch, i == 0 ? first : further, unsigned(digest[i]));
        std::memcpy(end, scratch, std::size_t(written));
        end += written;
    }
    *end = '\0';
    return true;
}

bool Sha1Digest::FormatDigestInto(QByteArray &text, TextForm form) const
{
    // Decimal is the longest form: 3 + 19 * 4 = 79 characters and the closing zero.
    char buffer[84];
    if (!FormatDigest(buffer, form))
        return false;
    text = QByteArray(buffer);
    return true;
}

namespace {

QByteArray FinishedDigestText(Sha1Digest &sha)
{
    sha.Finish();
    QByteArray text;
    sha.FormatDigestInto(text, Sha1Digest::SpacedHex);
    return StripWhitespace(text);
}

} // namespace

QByteArray FileDigestText(QByteArray path)
{
    Sha1Digest sha;
    sha.Restart();
    // constData() of a null QByteArray points to an empty string, so null has to be passed on
    // explicitly.
    sha.DigestFileContents(path.isNull() ? nullptr : path.constData());
    return FinishedDigestText(sha);
}

QByteArray FileDigestText(const QString &path)
{
    Sha1Digest sha;
    sha.Restart();
    sha.DigestFileContents(path);
    return FinishedDigestText(sha);
}

QByteArray StripWhitespace(QByteArray text)
{
    QByteArray kept;
    kept.reserve(text.size());
    for (const char c : std::as_const(text)) {
        // strchr also finds the terminator of its own string, so a zero byte would otherwise count
        // as white space and be dropped.
        if (!std::strchr(" \t\n\v\f\r", c) || c == '\0')
            kept.append(c);
    }
    return kept;
}
