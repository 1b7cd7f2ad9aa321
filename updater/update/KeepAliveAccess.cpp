/*
 * Decides for each request whether a KeepAliveReply or Qt's own reply serves it, and holds the
 * open connections between requests. A reply takes a connection with takeIdle() and gives it back
 * with keepIdle() once its answer is complete. While a socket is in `idle` it is a child of this
 * manager and its signals lead to dropIdle(); both takeIdle() and dropIdle() remove it from the
 * list and cut those signals.
 */
#include "KeepAliveAccess.h"

#include "KeepAliveReply.h"

#include <QNetworkProxyFactory>
#include <QTcpSocket>

KeepAliveAccess::KeepAliveAccess(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

QNetworkReply *KeepAliveAccess::createRequest(Operation op, const QNetworkRequest &request,
                                              QIODevice *outgoingData)
{
    if (!servesItself(op, request, outgoingData))
        return QNetworkAccessManager::createRequest(op, request, outgoingData);
    return new KeepAliveReply(this, request);
}

bool KeepAliveAccess::servesItself(Operation op, const QNetworkRequest &request,
                                   QIODevice *outgoingData)
{
    const QUrl url = request.url();
    if (request.attribute(LargeBodyAttribute).toBool())
        return false;
    if (op != GetOperation || outgoingData || url.scheme() != QLatin1String("http")
        || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    // Only Qt's default redirect handling is mirrored here; a cache or a transfer time-out
    // is left to Qt too.
    if (redirectPolicy() != QNetworkRequest::NoLessSafeRedirectPolicy
        || request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid() || cache()
        || transferTimeout() > 0 || request.transferTimeout() > 0)
        return false;
    // Looks in order at the manager's own proxy, its factory and the application's settings. Only
    // the first proxy offered counts, and an empty list means a direct connection.
    QList<QNetworkProxy> proxies;
    if (proxy().type() != QNetworkProxy::DefaultProxy)
        proxies = {proxy()};
    else if (proxyFactory())
        proxies = proxyFactory()->queryProxy(QNetworkProxyQuery(url));
    else
        proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return proxies.isEmpty() || proxies.first().type() == QNetworkProxy::NoProxy;
}

QTcpSocket *KeepAliveAccess::takeIdle(const QString &hostPort)
{
    QList<QTcpSocket *> &sockets = idle[hostPort];
    while (!sockets.isEmpty()) {
        // The connection kept last is tried first; dead ones are discarded on the way until one
        // passes or none is left.
        QTcpSocket *socket = sockets.takeLast();
        // keepIdle() connects these handlers anew each time, so they would pile up if they stayed
        // on a socket that leaves.
        disconnect(socket, nullptr, this, nullptr);
        // Picks up a close or stray bytes that the event loop has not delivered yet: such a
        // connection cannot carry the request.
        socket->waitForReadyRead(0);
        if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0)
            return socket;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

// The caller must have removed its own connections to the socket first. When the host's list is
// full, the connection kept longest makes room.
void KeepAliveAccess::keepIdle(const QString &hostPort, QTcpSocket *socket)
{
    QList<QTcpSocket *> &sockets = idle[hostPort];
    if (sockets.size() >= MaxIdlePerHost) {
        QTcpSocket *oldest = sockets.takeFirst();
        disconnect(oldest, nullptr, this, nullptr);
        oldest->abort();
        oldest->deleteLater();
    }
    // The socket was a child of the reply that used it and would be deleted with that reply.
    socket->setParent(this);
    sockets.append(socket);
    // A server that closes an idle connection, or sends on it unasked, ends its use.
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { dropIdle(socket); });
    connect(socket, &QIODevice::readyRead, this, [this, socket] { dropIdle(socket); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError error) {
                // waitForReadyRead(0) reports its time-out as an error.
                if (error != QAbstractSocket::SocketTimeoutError)
                    dropIdle(socket);
            });
}

// A socket no longer in any list is left alone, so a second signal from the same one does nothing.
// Deletion is deferred because this runs inside a signal of the socket itself.
void KeepAliveAccess::dropIdle(QTcpSocket *socket)
{
    for (QList<QTcpSocket *> &sockets : idle) {
        if (sockets.removeOne(socket)) {
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            socket->deleteLater();
            return;
        }
    }
}

QNetworkReply *KeepAliveAccess::qtReply(const QNetworkRequest &request)
{
    // Calls the base class directly: going through createRequest() could choose a KeepAliveReply
    // again.
    return QNetworkAccessManager::createRequest(GetOperation, request, nullptr);
}
