#pragma once

#include "TransferRequest.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class Transport;
struct curl_slist;

// One attempt at one GET, made by Transport::get. It runs as soon as it exists; the body goes
// to the sink as it arrives, progress() follows it, and finished() comes exactly once, from
// the event loop, after which result() holds the outcome. Deleting a transfer that has not
// finished abandons it without a notice.
class Transfer : public QObject {
    Q_OBJECT

public:
    ~Transfer() override;
    Transfer(const Transfer &) = delete;
    Transfer &operator=(const Transfer &) = delete;

    // Ends the transfer as Aborted; finished() still comes.
    void abort();
    bool isFinished() const { return ended; }
    const TransferResult &result() const { return outcome; }
    const TransferRequest &request() const { return asked; }
    qint64 bytesReceived() const { return received; }

signals:
    // Body bytes so far and the length the answer announced (-1 when it announced none).
    void progress(qint64 bytesReceived, qint64 bytesTotal);
    void finished();

private:
    friend class Transport;
    Transfer(Transport *transport, const TransferRequest &request, BodySink sink);

    bool setUp();
    void setOptions();
    static size_t WriteBody(char *data, size_t size, size_t count, void *self);
    static size_t ReadHeader(char *data, size_t size, size_t count, void *self);
    size_t takeBody(const char *data, size_t size);
    bool takeHeader(const QByteArray &line);
    void reportProgress();
    void done(int code);
    bool retriedOnReusedConnection(TransferResult::Failure failure);
    void fail(TransferResult::Failure failure, const QString &text);
    void finish();

    QPointer<Transport> transport; // null once the transport is gone
    void *easy = nullptr;
    curl_slist *headers = nullptr;
    TransferRequest asked;
    BodySink sink;
    TransferResult outcome;
    QTimer stallWatch;
    QTimer answerWatch;
    QByteArray errorBuffer;
    QByteArray contentEncoding;
    qint64 received = 0;
    qint64 watchedAt = 0; // received when the stall watch last restarted
    qint64 headerBytes = 0; // of the answer being read
    bool atAnswerStart = true; // the next header line is an answer's status line
    int status = 0; // of the answer being read
    // Set by a callback that stopped the transfer; libcurl then only says "write error".
    TransferResult::Failure stoppedFor = TransferResult::Failure::None;
    bool progressed = false;
    bool retried = false; // sent again on a new connection already
    bool ended = false;
};
