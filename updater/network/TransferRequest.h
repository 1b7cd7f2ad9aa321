#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Receives a body as it arrives, piece by piece; false means the bytes could not be kept and
// ends the transfer as WriteFailed. It runs inside the transport's network callbacks, so it
// must neither abort nor delete a transfer.
using BodySink = std::function<bool(const char *data, qint64 size)>;

// One GET: the URL, its bounds and its watches. One transfer is one attempt: the request and
// the redirects it is sent on.
struct TransferRequest {
    QString url; // http or https, already encoded where it must be
    // A body longer than this ends the transfer as TooLarge; negative: no bound.
    qint64 maxBodySize = -1;
    // Byte range asked for; rangeFrom < 0 asks for the whole body, rangeTo < 0 for the rest.
    qint64 rangeFrom = -1;
    qint64 rangeTo = -1;
    // Several byte ranges at once ("A-B,C-D,..."), asked for in place of rangeFrom and rangeTo;
    // the answer's body is then what the server sends, multipart/byteranges as a rule.
    QByteArray rangeSet;
    // Sent as If-Range with the range: the ETag or Last-Modified of the copy already held.
    QByteArray ifRange;
    // Time without a kilobyte of body (or the headers of the answer) before the transfer is
    // given up as Stalled. A redirect is no sign of life.
    int stallTimeoutMs = 30000;
    // Time for the connection to be made and the server to start its answer.
    int connectTimeoutMs = 10000;
    int maxRedirects = 50;
};

// How a transfer ended, with what the server said about the body.
struct TransferResult {
    enum class Failure {
        None,
        BadUrl, // not an http or https URL, or one that cannot be parsed
        UnknownHost,
        ConnectionRefused, // no connection could be made
        ConnectTimeout, // no connection, or no start of an answer, in time
        Stalled,
        HttpStatus, // an answer other than 2xx; httpStatus says which
        TooLarge, // more body than the request allows
        WriteFailed, // the sink refused the bytes
        Tls, // handshake failed or the certificate was refused
        RedirectRefused, // a redirect to another scheme than http or https, or to plain
                         // http from https
        TooManyRedirects,
        ConnectionLost, // closed or reset before the end of the answer
        BadAnswer, // not HTTP, headers without end, an encoded body
        Aborted,
        Other,
    };

    bool ok() const { return failure == Failure::None; }

    Failure failure = Failure::None;
    QString errorText; // libcurl's words, or the transport's own for its watches
    int httpStatus = 0; // of the last answer, 0 if none came
    QByteArray etag;
    QByteArray lastModified;
    QByteArray contentRange;
    QByteArray contentType;
    qint64 bodyBytes = 0;
};

// Short English name of a failure, for diagnostics and test output.
const char *FailureName(TransferResult::Failure failure);
