#pragma once

#include "HttpResponseParser.h"

#include <QAbstractSocket>
#include <QNetworkReply>
#include <QPointer>

class KeepAliveAccess;
class QTcpSocket;

// The answer to one plain-HTTP GET, read in the calling thread from a connection of
// KeepAliveAccess's pool. It behaves as Qt's own reply does towards its reader: every signal
// comes from the event loop, HTTP error statuses become the same error codes, redirects are
// followed up to the request's limit (one to HTTPS is handed to Qt's own reply, whose signals
// and data pass through), and the connection stops being read while the reader leaves
// readBufferSize() bytes unread.
class KeepAliveReply : public QNetworkReply {
    Q_OBJECT

public:
    KeepAliveReply(KeepAliveAccess *access, const QNetworkRequest &request);
    ~KeepAliveReply() override;

    void abort() override;
    void close() override;
    qint64 bytesAvailable() const override;
    void setReadBufferSize(qint64 size) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QString hostPort() const;
    void sendRequest(bool reuse);
    void writeRequest();
    void readSocket();
    void socketEnded(QAbstractSocket::SocketError error);
    bool readBody(qint64 count);
    void consume(const QByteArray &bytes);
    void announceBody(qsizetype before);
    void compact();
    qsizetype unread() const { return pending.size() - readAt; }
    void headArrived();
    void bodyDone();
    void followRedirect(const QUrl &target);
    void relay(const QUrl &target);
    void copyRelayMetaData();
    void releaseSocket(bool keep);
    void finishWith(NetworkError code, const QString &text);
    void scheduleRead();
    bool roomForBody() const;

    KeepAliveAccess *access;
    QTcpSocket *socket = nullptr;
    QPointer<QNetworkReply> qtRelay;
    HttpResponseParser parser;
    QByteArray pending; // body bytes; those from readAt on the reader has not taken yet
    qsizetype readAt = 0;
    bool reused = false;
    bool resent = false;
    bool strayBytes = false;
    bool redirecting = false;
    bool readQueued = false;
    bool done = false;
    int redirectsLeft = 0;
};
