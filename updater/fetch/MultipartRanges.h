#pragma once

#include "blockmap/BlockMatcher.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <vector>

// Reads, as it arrives, the body of a 206 answer to a request for several ranges
// (multipart/byteranges): parts separated by "--BOUNDARY" lines, each with its header fields,
// among them "Content-Range: bytes A-B/TOTAL", then an empty line and exactly those bytes;
// "--BOUNDARY--" closes the body. Every part must be one of the ranges asked for, each at
// most once, in any order; anything else (another stretch, a part cut short, header lines
// without end) makes the answer unusable, and the caller asks for the ranges one by one.
// What the parser holds stays bounded: one header line, a few header lines per part.
class MultipartRanges {
public:
    // Receives the bytes of a part that belong at `offset` of the file.
    using Sink = std::function<bool(quint64 offset, const char *data, qint64 size)>;

    MultipartRanges(const QByteArray &boundary, const QList<ByteRange> &asked, Sink sink);

    // The boundary of a "multipart/byteranges; boundary=..." content type; empty for any
    // other type or a boundary that is not valid.
    static QByteArray BoundaryOf(const QByteArray &contentType);
    // The overhead a server may add around the parts: a bound for the body's size.
    static qint64 MaximumOverhead(qsizetype parts);

    // False once the body is not such an answer, or the sink refused bytes.
    bool Take(const char *data, qint64 size);
    // Every range asked for came, and the closing line.
    bool complete() const;
    // The ranges that came whole, in the order they came.
    const QList<ByteRange> &received() const { return done; }

private:
    enum class State { Preamble, Headers, Body, AfterBody, Delimiter, Epilogue, Broken };
    static constexpr qsizetype MaximumLine = 1024;
    static constexpr int MaximumHeaderLines = 16;
    static constexpr int MaximumPreambleLines = 16;

    bool TakeLine(const QByteArray &line);
    bool IsDelimiter(const QByteArray &line, bool *closing) const;
    bool StartPart(const QByteArray &contentRange);

    QByteArray delimiter; // "--" + boundary
    QList<ByteRange> asked;
    std::vector<bool> taken;
    Sink sink;
    State state = State::Preamble;
    QByteArray line;
    int lines = 0; // of the preamble or of the part's headers
    qint64 partIndex = -1;
    quint64 bodyLeft = 0;
    quint64 bodyAt = 0;
    QList<ByteRange> done;
};
