#pragma once

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>

class QTcpSocket;

// A network access manager that serves plain-HTTP GETs without a proxy itself, in the calling
// thread, over connections it keeps open between requests. Qt's own HTTP replies hand every
// request over to a network thread and back, which costs more than the transfer of a small
// file from a nearby mirror. Everything else (HTTPS, other methods, proxies, credentials in the
// URL) goes to Qt's implementation unchanged.
class KeepAliveAccess : public QNetworkAccessManager {
    Q_OBJECT

public:
    // Idle connections kept per host and port.
    static constexpr int MaxIdlePerHost = 4;
    // A request with this attribute set to true goes to Qt's reply. Its network thread reads a
    // large body while this thread hashes and writes what came before, which the reply here,
    // reading in this thread, cannot do; for a small file the thread hand-offs cost more.
    static constexpr QNetworkRequest::Attribute LargeBodyAttribute
        = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);

    explicit KeepAliveAccess(QObject *parent = nullptr);

    // An idle connection to the host and port that still looks open, or nullptr. The caller
    // owns it.
    QTcpSocket *takeIdle(const QString &hostPort);
    // A connection whose last answer is complete, kept for the next request to that host.
    void keepIdle(const QString &hostPort, QTcpSocket *socket);
    // Qt's own reply to the request, for what this manager does not serve (a redirect to HTTPS).
    QNetworkReply *qtReply(const QNetworkRequest &request);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override;

private:
    bool servesItself(Operation op, const QNetworkRequest &request, QIODevice *outgoingData);
    void dropIdle(QTcpSocket *socket);

    QHash<QString, QList<QTcpSocket *>> idle;
};
