#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

// SHA-1 (FIPS 180-1) of a byte stream. A plain record: no heap memory, no virtual operations,
// fine on the stack. Calling order: Restart, AddBytes (or one DigestFileContents), Finish, then
// any number of FormatDigest / FormatDigestInto. Restart again before absorbing more data.
struct Sha1Digest {
    // Text forms of the digest.
    enum TextForm {
        SpacedHex = 0, // "%02X" then " %02X": 59 characters
        Decimal = 1, // "%u" then " %u": 39 to 79 characters
        PlainHex = 2 // "%02X" then "%02X": 40 characters
    };

    quint32 chaining[5]; // running hash value
    quint32 bitCount[2]; // bits absorbed so far, low word first
    quint8 block[64]; // bytes of the current block not yet compressed
    quint8 digest[20]; // result of the last Finish
    quint32 workspace[16]; // message words of the block being compressed, then its schedule

    Sha1Digest();
    ~Sha1Digest();
    Sha1Digest(const Sha1Digest &) = delete;
    Sha1Digest &operator=(const Sha1Digest &) = delete;

    void Restart();
    // Takes over another digest's running state: hashing goes on here where it stands there.
    void ContinueFrom(const Sha1Digest &other);
    void AddBytes(const void *data, quint32 length);
    void Finish();

    // Absorbs the whole file in chunks of ReadChunkSize bytes. The path is 8-bit text in the
    // platform's file-name encoding (QFile::encodeName); null gives false. True when the file
    // was read to its end. Neither restarts nor finishes.
    bool DigestFileContents(const char *path);
    // The same for a path that keeps every character on every platform.
    bool DigestFileContents(const QString &path);
    // The same for a file already open for reading, from where it stands.
    bool DigestOpenFile(QIODevice &file);

    // Writes the text form of digest, zero-terminated, into text (at least 80 characters).
    // False, with nothing written, for a null buffer or an unknown form.
    bool FormatDigest(char *text, TextForm form) const;
    // As FormatDigest; on false the string is left unchanged.
    bool FormatDigestInto(QByteArray &text, TextForm form) const;

    static constexpr int ReadChunkSize = 524800;
};

// The compression that Sha1Digest uses. Hardware (the x86 SHA extensions) is chosen at start
// when the processor has them, unless the environment variable ZEY_SHA1_PORTABLE is set to a
// non-empty value other than 0. Tests and benchmarks may switch at run time.
enum class Sha1Engine { Portable, Hardware };
bool Sha1HardwareAvailable();
Sha1Engine Sha1ActiveEngine();
// Selecting Hardware on a processor without the extensions keeps Portable; the result says
// which engine is now active.
Sha1Engine Sha1SelectEngine(Sha1Engine engine);

// The file's SHA-1 as 40 upper-case hexadecimal digits. A file that cannot be opened gives the
// digest of the empty message, a file that fails in mid-read the digest of the bytes read.
// The 8-bit form takes the platform's file-name encoding (QFile::encodeName); the QString form
// keeps every character on every platform.
QByteArray FileDigestText(QByteArray path);
QByteArray FileDigestText(const QString &path);

// The text without its white-space characters (blank, tab, LF, VT, FF, CR).
QByteArray StripWhitespace(QByteArray text);
