#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>

QT_BEGIN_NAMESPACE
class QFile;
QT_END_NAMESPACE

struct ByteBuffer;

// The largest manifest the updater unpacks, packed or unpacked: 128 MiB. A stream that would
// unpack to more fails instead of exhausting memory or the 32-bit lengths of ByteBuffer.
constexpr qint64 ManifestSizeLimit = qint64(128) * 1024 * 1024;

// Unpacks a whole zlib stream held in memory, of at most ManifestSizeLimit bytes either way.
// On failure *unpacked is empty: nothing of a failed unpacking is ever used.
bool DecompressBytes(const QByteArray &packed, QByteArray *unpacked);

// Unpacks the zlib stream of updatefile.comp into updatefile.xml, which stays empty when the
// unpacking fails. Both files come opened
// (input for reading, output for writing, untranslated) and are closed by the call, on success
// and on failure alike. A null or unopened file fails. True on success.
bool DecompressFile(QFile *input, QFile *output);
// The same on streams of the standard runtime (closed with fclose).
bool DecompressFile(FILE *input, FILE *output);

// Unpacks in into out, growing out as needed: one call of UncompressMeasured when the result
// fits in 8192 bytes, two otherwise. Returns a zlib result code (>= 0 on success); on success
// out.length is the exact unpacked length.
int InflateToBuffer(ByteBuffer &out, const ByteBuffer &in);

// One-shot inflate of a whole zlib stream (window bits 15) into dest. destLength: room in
// dest on entry, the full unpacked length on return. When dest is too small the whole stream
// is still decoded and checked, Z_BUF_ERROR is returned and destLength tells the size needed.
// A stream of more than ManifestSizeLimit unpacked bytes stops with Z_MEM_ERROR; a preset
// dictionary or a truncated stream gives Z_DATA_ERROR.
int UncompressMeasured(quint8 *dest, qint64 *destLength, const quint8 *source, qint64 sourceLength);
