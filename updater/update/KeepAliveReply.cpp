#include "KeepAliveReply.h"

#include "KeepAliveAccess.h"

#include <QHash>
#include <QNetworkProxy>
#include <QTcpSocket>

#include <cstring>
#include <utility>

namespace {

// What the connection itself may hold beyond the reply's own buffer. Large reads mean few
// turns of the event loop, and so few notices to the reader, for a large body.
constexpr qint64 SocketBufferSize = 1 << 20;
constexpr qint64 ReadStep = 1 << 20;

bool IsRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The error codes Qt gives HTTP error statuses.
QNetworkReply::NetworkError ErrorForStatus(int status)
{
    static const QHash<int, QNetworkReply::NetworkError> known = {
        {400, QNetworkReply::ProtocolInvalidOperationError},
        {401, QNetworkReply::AuthenticationRequiredError},
        {403, QNetworkReply::ContentAccessDenied},
        {404, QNetworkReply::ContentNotFoundError},
        {405, QNetworkReply::ContentOperationNotPermittedError},
        {407, QNetworkReply::ProxyAuthenticationRequiredError},
        {409, QNetworkReply::ContentConflictError},
        {410, QNetworkReply::ContentGoneError},
        {418, QNetworkReply::ProtocolInvalidOperationError},
        {500, QNetworkReply::InternalServerError},
        {501, QNetworkReply::OperationNotImplementedError},
        {503, QNetworkReply::ServiceUnavailableError},
    };
    return known.value(status,
                       status > 500 ? QNetworkReply::UnknownServerError
                                    : QNetworkReply::UnknownContentError);
}

QNetworkReply::NetworkError ErrorForSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// The head of a GET for the URL. The body must come as it is stored: the files' digests are
// those of their bytes, and an encoding nobody asked for is refused.
QByteArray RequestHead(const QNetworkRequest &request, const QUrl &url)
{
    QByteArray target
        = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port(80) != 80)
        host += ':' + QByteArray::number(url.port());
    QByteArray head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    bool userAgent = false;
    for (const QByteArray &name : request.rawHeaderList()) {
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "connection" || lower == "accept-encoding")
            continue;
        userAgent = userAgent || lower == "user-agent";
        head += name + ": " + request.rawHeader(name) + "\r\n";
    }
    if (!userAgent)
        head += "User-Agent: Mozilla/5.0\r\n"; // what Qt sends when nothing is set
    return head + "Connection: Keep-Alive\r\nAccept-Encoding: identity\r\n\r\n";
}

} // namespace

KeepAliveReply::KeepAliveReply(KeepAliveAccess *access, const QNetworkRequest &request)
    : QNetworkReply(access)
    , access(access)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    redirectsLeft = request.maximumRedirectsAllowed();
    // Even a refused connection is reported from the event loop, as Qt does: the caller
    // connects to the signals after get() returns.
    QMetaObject::invokeMethod(
        this, [this] { sendRequest(true); }, Qt::QueuedConnection);
}

KeepAliveReply::~KeepAliveReply()
{
    if (qtRelay) {
        disconnect(qtRelay, nullptr, this, nullptr);
        qtRelay->abort();
        qtRelay->deleteLater();
    }
    if (socket) {
        disconnect(socket, nullptr, this, nullptr);
        socket->abort();
        socket->setParent(nullptr);
        socket->deleteLater();
    }
}

QString KeepAliveReply::hostPort() const
{
    return url().host() + QLatin1Char(':') + QString::number(url().port(80));
}

void KeepAliveReply::sendRequest(bool reuse)
{
    if (done)
        return;
    parser = HttpResponseParser();
    redirecting = false;
    strayBytes = false;
    socket = reuse ? access->takeIdle(hostPort()) : nullptr;
    reused = socket != nullptr;
    if (!socket) {
        socket = new QTcpSocket(this);
        socket->setProxy(QNetworkProxy::NoProxy);
        socket->setReadBufferSize(SocketBufferSize);
        connect(socket, &QAbstractSocket::connected, this, &KeepAliveReply::writeRequest);
    }
    socket->setParent(this);
    connect(socket, &QIODevice::readyRead, this, &KeepAliveReply::readSocket);
    connect(socket, &QAbstractSocket::errorOccurred, this, &KeepAliveReply::socketEnded);
    connect(socket, &QAbstractSocket::disconnected, this,
            [this] { socketEnded(QAbstractSocket::RemoteHostClosedError); });
    if (reused)
        writeRequest();
    else
        socket->connectToHost(url().host(), quint16(url().port(80)));
}

void KeepAliveReply::writeRequest()
{
    if (!reused)
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write(RequestHead(request(), url()));
    // Sent now rather than on the next turn of the event loop: one turn less per request.
    socket->flush();
}

bool KeepAliveReply::roomForBody() const
{
    return readBufferSize() <= 0 || unread() < readBufferSize();
}

void KeepAliveReply::readSocket()
{
    readQueued = false;
    while (socket && !done && roomForBody()) {
        const qint64 available = socket->bytesAvailable();
        if (available <= 0)
            return;
        const qint64 room = readBufferSize() > 0 ? readBufferSize() - unread() : ReadStep;
        const qint64 step = qMin(qMin(room, ReadStep), available);
        const qint64 body = redirecting ? 0 : qMin(step, parser.plainBodyAhead());
        if (body > 0) {
            if (!readBody(body))
                return;
        } else {
            // Never more than is there: read() allocates all it is asked for.
            consume(socket->read(step));
        }
    }
}

// Reads on once the reader has made room: the connection does not announce again what it
// already holds.
void KeepAliveReply::scheduleRead()
{
    if (readQueued || !socket || socket->bytesAvailable() == 0 || !roomForBody())
        return;
    readQueued = true;
    QMetaObject::invokeMethod(this, &KeepAliveReply::readSocket, Qt::QueuedConnection);
}

// Bytes that are all body go from the connection straight into the reply's buffer, which
// keeps its memory from one read to the next.
bool KeepAliveReply::readBody(qint64 count)
{
    compact();
    const qsizetype before = pending.size();
    pending.resize(before + qsizetype(count));
    const qint64 got = socket->read(pending.data() + before, count);
    pending.resize(before + qsizetype(qMax<qint64>(got, 0)));
    if (got <= 0)
        return false;
    parser.takeBody(got);
    announceBody(before);
    return true;
}

void KeepAliveReply::consume(const QByteArray &bytes)
{
    const bool hadHead = parser.headComplete();
    compact();
    const qsizetype before = pending.size();
    const qsizetype used = parser.feed(bytes, pending);
    if (parser.failed()) {
        finishWith(ProtocolFailure, tr("Invalid answer from the server"));
        return;
    }
    // Bytes beyond the answer belong to nothing: the connection cannot be trusted again.
    strayBytes = strayBytes || used < bytes.size();
    if (!hadHead && parser.headComplete()) {
        headArrived();
        if (done)
            return;
    }
    if (redirecting)
        pending.resize(before); // the body of a redirect is nobody's
    announceBody(before);
}

// Tells the reader about the body bytes beyond `before` in the buffer, then ends the answer
// if they complete it.
void KeepAliveReply::announceBody(qsizetype before)
{
    if (pending.size() > before) {
        emit readyRead();
        if (done)
            return;
        emit downloadProgress(parser.bodyReceived(), parser.contentLength());
        if (done)
            return;
    }
    if (parser.complete())
        bodyDone();
}

// Moves the unread bytes to the front of the buffer, keeping its memory.
void KeepAliveReply::compact()
{
    if (readAt == 0)
        return;
    pending.remove(0, readAt);
    readAt = 0;
}

void KeepAliveReply::headArrived()
{
    redirecting = IsRedirect(parser.statusCode()) && !parser.field("Location").isEmpty();
    if (redirecting)
        return;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, parser.statusCode());
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, parser.reasonPhrase());
    // A field sent several times reads as one, its values joined, as Qt gives it.
    QList<QByteArray> names;
    QHash<QByteArray, QByteArray> values;
    for (const auto &[name, value] : parser.fields()) {
        const QByteArray key = name.toLower();
        if (!values.contains(key)) {
            names.append(name);
            values.insert(key, value);
        } else {
            values[key] += (key == "set-cookie" ? "\n" : ", ") + value;
        }
    }
    for (const QByteArray &name : names)
        setRawHeader(name, values.value(name.toLower()));
    emit metaDataChanged();
    if (done)
        return;
    const QByteArray coding = parser.field("Content-Encoding");
    if (!coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0)
        finishWith(UnknownContentError,
                   tr("Unrequested content encoding %1").arg(QString::fromLatin1(coding)));
}

void KeepAliveReply::bodyDone()
{
    releaseSocket(parser.keepAlive() && !strayBytes);
    if (redirecting) {
        followRedirect(url().resolved(QUrl::fromEncoded(parser.field("Location"))));
        return;
    }
    const int status = parser.statusCode();
    if (IsRedirect(status))
        // A redirect that names no target, as Qt reports it.
        finishWith(ProtocolUnknownError, tr("Redirect without a target"));
    else if (status >= 400)
        finishWith(ErrorForStatus(status),
                   tr("Error transferring %1 - server replied: %2")
                       .arg(url().toString(), QString::fromLatin1(parser.reasonPhrase())));
    else
        finishWith(NoError, QString());
}

void KeepAliveReply::followRedirect(const QUrl &target)
{
    if (redirectsLeft <= 0) {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, parser.statusCode());
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
        finishWith(TooManyRedirectsError, tr("Too many redirects"));
        return;
    }
    redirectsLeft -= 1;
    // Redirects lead to HTTP or HTTPS only, as with Qt's reply: a mirror must not make the
    // updater read a local file (file:) or any other kind of URL as a game file.
    if (target.scheme() == QLatin1String("https")) {
        relay(target);
        return;
    }
    if (target.scheme() != QLatin1String("http")) {
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, parser.statusCode());
        setAttribute(QNetworkRequest::RedirectionTargetAttribute, target);
        finishWith(ProtocolUnknownError, tr("Unknown protocol specified"));
        return;
    }
    setUrl(target);
    emit redirected(target);
    if (!done)
        sendRequest(true);
}

// Qt's own reply takes over (HTTPS, or a scheme Qt knows better); its data and signals pass
// through this reply, so the reader never sees the change.
void KeepAliveReply::relay(const QUrl &target)
{
    QNetworkRequest next = request();
    next.setUrl(target);
    next.setMaximumRedirectsAllowed(redirectsLeft);
    // Qt's reply stays a child of the manager, as Qt has it: the manager deletes every reply it
    // holds when it goes, and a reply of a reply would be deleted twice.
    qtRelay = access->qtReply(next);
    qtRelay->setReadBufferSize(readBufferSize());
    setUrl(target);
    emit redirected(target);
    connect(qtRelay, &QNetworkReply::metaDataChanged, this, [this] {
        copyRelayMetaData();
        emit metaDataChanged();
    });
    connect(qtRelay, &QIODevice::readyRead, this, &QIODevice::readyRead);
    connect(qtRelay, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
    connect(qtRelay, &QNetworkReply::redirected, this, &QNetworkReply::redirected);
    connect(qtRelay, &QNetworkReply::finished, this, [this] {
        copyRelayMetaData();
        finishWith(qtRelay->error(), qtRelay->errorString());
    });
}

void KeepAliveReply::copyRelayMetaData()
{
    setUrl(qtRelay->url());
    for (const auto &[name, value] : qtRelay->rawHeaderPairs())
        setRawHeader(name, value);
    for (const auto attribute :
         {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
          QNetworkRequest::RedirectionTargetAttribute}) {
        setAttribute(attribute, qtRelay->attribute(attribute));
    }
}

void KeepAliveReply::socketEnded(QAbstractSocket::SocketError error)
{
    if (!socket || done)
        return;
    const QString text = socket->errorString();
    // What the connection still holds is read now, however much the reader left unread: the
    // end of the connection may be the end of the body.
    while (socket && !done && socket->bytesAvailable() > 0)
        consume(socket->readAll());
    if (!socket || done)
        return;
    if (error == QAbstractSocket::RemoteHostClosedError && parser.endOfStream()) {
        bodyDone();
        return;
    }
    // A kept connection that the server had closed already: the request never reached it, so
    // it goes once more on a new connection.
    const bool resend = reused && !resent && !parser.anyByteSeen();
    releaseSocket(false);
    if (resend) {
        resent = true;
        sendRequest(false);
        return;
    }
    finishWith(ErrorForSocket(error), text);
}

void KeepAliveReply::releaseSocket(bool keep)
{
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    QTcpSocket *released = std::exchange(socket, nullptr);
    if (keep && released->state() == QAbstractSocket::ConnectedState
        && released->bytesAvailable() == 0) {
        access->keepIdle(hostPort(), released);
        return;
    }
    released->abort();
    released->deleteLater();
}

void KeepAliveReply::finishWith(NetworkError code, const QString &text)
{
    if (done)
        return;
    done = true;
    releaseSocket(false);
    if (qtRelay)
        disconnect(qtRelay, nullptr, this, nullptr);
    if (code != NoError)
        setError(code, text);
    setFinished(true);
    if (code != OperationCanceledError && !qtRelay) {
        const qint64 received = parser.bodyReceived();
        const qint64 total = parser.contentLength();
        emit downloadProgress(received, total >= 0 ? total : received);
    }
    if (code != NoError)
        emit errorOccurred(code);
    emit readChannelFinished();
    emit finished();
}

void KeepAliveReply::abort()
{
    if (done)
        return;
    if (qtRelay) {
        disconnect(qtRelay, nullptr, this, nullptr);
        qtRelay->abort();
    }
    QNetworkReply::close();
    pending.clear();
    readAt = 0;
    finishWith(OperationCanceledError, tr("Operation canceled"));
}

void KeepAliveReply::close()
{
    if (!done)
        abort();
    else
        QNetworkReply::close();
}

qint64 KeepAliveReply::bytesAvailable() const
{
    const qint64 own = qtRelay ? qtRelay->bytesAvailable() : unread();
    return QNetworkReply::bytesAvailable() + own;
}

void KeepAliveReply::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    if (qtRelay)
        qtRelay->setReadBufferSize(size);
    scheduleRead();
}

qint64 KeepAliveReply::readData(char *data, qint64 maxSize)
{
    if (qtRelay)
        return qtRelay->read(data, maxSize);
    if (unread() == 0)
        return done ? -1 : 0;
    const qsizetype count = qsizetype(qMin<qint64>(maxSize, unread()));
    std::memcpy(data, pending.constData() + readAt, size_t(count));
    readAt += count;
    if (readAt == pending.size()) {
        pending.resize(0);
        readAt = 0;
    }
    scheduleRead();
    return count;
}
