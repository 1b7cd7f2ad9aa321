#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

// Reads one HTTP/1.x answer to a GET from the bytes of its connection: the status line, the
// header fields and the body, however it is delimited (Content-Length, chunked, or the end of
// the connection). The head is bounded: a server that sends headers for ever fails the answer.
class HttpResponseParser {
public:
    using Fields = QList<QPair<QByteArray, QByteArray>>;
    // Larger heads are refused; so are more fields than this.
    static constexpr qsizetype MaxHeadSize = 64 * 1024;
    static constexpr int MaxFieldCount = 100;

    // Consumes bytes of the connection and appends the body bytes they hold to body. Returns
    // how many bytes it took: fewer than given once the answer is complete (the rest belongs to
    // no answer), none after a failure.
    qsizetype feed(QByteArrayView data, QByteArray &body);
    // How many of the next bytes are body bytes for certain, to be taken with takeBody()
    // instead of feed() without a copy: 0 outside a body or a chunk.
    qint64 plainBodyAhead() const;
    void takeBody(qint64 count);
    // The server closed the connection: true when that ends the body, false when the answer
    // is short.
    bool endOfStream();

    bool headComplete() const { return stage > Stage::Head; }
    bool complete() const { return stage == Stage::Done; }
    bool failed() const { return stage == Stage::Failed; }
    // Whether any byte of an answer arrived.
    bool anyByteSeen() const { return seen; }
    // Whether the connection may carry another request once this answer is complete.
    bool keepAlive() const;

    int statusCode() const { return status; }
    const QByteArray &reasonPhrase() const { return reason; }
    const Fields &fields() const { return headerFields; }
    // The first value of the field, without regard to the name's case.
    QByteArray field(QByteArrayView name) const;
    // Every value of the field, in order, joined by ", "; null when the field is absent.
    QByteArray joinedField(QByteArrayView name) const;
    // The announced body length, or -1.
    qint64 contentLength() const { return length; }
    qint64 bodyReceived() const { return received; }

private:
    enum class Stage {
        Head,
        Length,
        ChunkSize,
        ChunkData,
        ChunkEnd,
        Trailer,
        UntilClose,
        Done,
        Failed
    };

    qsizetype feedHead(QByteArrayView data);
    qsizetype feedLine(QByteArrayView data, qsizetype limit);
    qsizetype feedBody(QByteArrayView data, QByteArray &body);
    bool parseHead();
    bool parseStatusLine(const QByteArray &line);
    void startBody();
    void chunkSizeLine();
    void fail() { stage = Stage::Failed; }

    Stage stage = Stage::Head;
    QByteArray head; // the head so far, or the current chunk-size or trailer line
    bool lineComplete = false;
    bool seen = false;
    bool delimitedByClose = false;
    bool framingDoubtful = false;
    int minorVersion = 1;
    int status = 0;
    QByteArray reason;
    Fields headerFields;
    qint64 length = -1;
    qint64 remaining = 0; // of the body or of the current chunk
    qint64 received = 0;
    qsizetype trailerSize = 0;
};
