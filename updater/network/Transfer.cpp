#include "Transfer.h"

#include "Transport.h"

#include <QUrl>

#include <curl/curl.h>

namespace {

using Failure = TransferResult::Failure;

// Bytes of body that count as a sign of life for the stall watch.
constexpr qint64 MinimumProgress = 1024;
// Header bytes of one answer; a server that sends header fields for ever is not answering.
constexpr qint64 MaxHeaderBytes = 256 * 1024;
// libcurl's receive buffer: larger reads mean fewer calls into the body sink.
constexpr long ReceiveBufferSize = 256 * 1024;

bool IsRedirect(int status)
{
    return status >= 300 && status < 400;
}

Failure FailureFor(CURLcode code, long redirects)
{
    switch (code) {
    case CURLE_OK:
        return Failure::None;
    case CURLE_URL_MALFORMAT:
        return redirects > 0 ? Failure::RedirectRefused : Failure::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The URL itself was checked before it went out: without a redirect, the answer was
        // not HTTP (libcurl names it HTTP/0.9).
        return redirects > 0 ? Failure::RedirectRefused : Failure::BadAnswer;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Failure::UnknownHost;
    case CURLE_COULDNT_CONNECT:
        return Failure::ConnectionRefused;
    case CURLE_OPERATION_TIMEDOUT: // only the connection has a libcurl time-out
        return Failure::ConnectTimeout;
    case CURLE_HTTP_RETURNED_ERROR:
        return Failure::HttpStatus;
    case CURLE_FILESIZE_EXCEEDED:
        return Failure::TooLarge;
    case CURLE_WRITE_ERROR:
        return Failure::WriteFailed;
    case CURLE_TOO_MANY_REDIRECTS:
        return Failure::TooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
        return Failure::Tls;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return Failure::ConnectionLost;
    case CURLE_OUT_OF_MEMORY: // what libcurl says of a header line longer than it takes
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_RANGE_ERROR:
        return Failure::BadAnswer;
    default:
        return Failure::Other;
    }
}

// libcurl guesses a scheme for a URL without one and speaks other protocols too: only a
// parsed http or https URL with a host goes out.
bool IsHttpUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QByteArray FieldValue(const QByteArray &line, const char *name)
{
    const qsizetype length = qstrlen(name);
    if (line.size() <= length || line.at(length) != ':'
        || qstrnicmp(line.constData(), name, length) != 0)
        return {};
    return line.mid(length + 1).trimmed();
}

} // namespace

Transfer::Transfer(Transport *transport, const TransferRequest &request, BodySink sink)
    : transport(transport)
    , asked(request)
    , sink(std::move(sink))
    , errorBuffer(CURL_ERROR_SIZE + 1, '\0')
{
    stallWatch.setSingleShot(true);
    answerWatch.setSingleShot(true);
    connect(&stallWatch, &QTimer::timeout, this, [this] {
        fail(Failure::Stalled,
             QStringLiteral("no data for %1 s").arg(asked.stallTimeoutMs / 1000.0));
    });
    connect(&answerWatch, &QTimer::timeout, this, [this] {
        fail(Failure::ConnectTimeout,
             QStringLiteral("no answer within %1 s").arg(asked.connectTimeoutMs / 1000.0));
    });
}

Transfer::~Transfer()
{
    if (transport && easy)
        transport->remove(this);
    if (easy)
        curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
}

// Makes the easy handle; false (and the transfer already failed) when the URL cannot go out.
bool Transfer::setUp()
{
    if (!IsHttpUrl(asked.url)) {
        fail(Failure::BadUrl, QStringLiteral("not an http or https URL: ") + asked.url);
        return false;
    }
    easy = curl_easy_init();
    if (!easy) {
        fail(Failure::Other, QStringLiteral("out of memory"));
        return false;
    }
    setOptions();
    stallWatch.start(qMax(1, asked.stallTimeoutMs));
    answerWatch.start(qMax(1, asked.connectTimeoutMs));
    return true;
}

void Transfer::setOptions()
{
    const QByteArray url = asked.url.toUtf8();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer.data());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(asked.maxRedirects));
    // From https, redirects stay on https: a mirror cannot downgrade the transfer to plain text.
    const bool secure = url.startsWith("https:") || url.startsWith("HTTPS:");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    // A new transfer waits for a connection that HTTP/2 can share rather than opening another.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, asked.connectTimeoutMs)));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, ReceiveBufferSize);
    if (asked.maxBodySize >= 0)
        curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(asked.maxBodySize));
    // Certificates: the system's, or the bundle and folder that OpenSSL's usual variables name.
    const QByteArray caFile = qgetenv("SSL_CERT_FILE");
    const QByteArray caFolder = qgetenv("SSL_CERT_DIR");
    if (!caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.constData());
    if (!caFolder.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, caFolder.constData());

    // Files are fetched as stored: an encoded answer is refused, never unpacked.
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    if (!asked.rangeSet.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_RANGE, asked.rangeSet.constData());
    } else if (asked.rangeFrom >= 0) {
        const QByteArray range = QByteArray::number(asked.rangeFrom) + '-'
            + (asked.rangeTo >= 0 ? QByteArray::number(asked.rangeTo) : QByteArray());
        curl_easy_setopt(easy, CURLOPT_RANGE, range.constData());
        if (!asked.ifRange.isEmpty())
            headers = curl_slist_append(headers, ("If-Range: " + asked.ifRange).constData());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::ReadHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
}

size_t Transfer::WriteBody(char *data, size_t size, size_t count, void *self)
{
    return static_cast<Transfer *>(self)->takeBody(data, size * count);
}

size_t Transfer::ReadHeader(char *data, size_t size, size_t count, void *self)
{
    const size_t length = size * count;
    const bool keep
        = static_cast<Transfer *>(self)->takeHeader(QByteArray(data, qsizetype(length)));
    return keep ? length : 0;
}

size_t Transfer::takeBody(const char *data, size_t size)
{
    if (!contentEncoding.isEmpty() && contentEncoding.compare("identity", Qt::CaseInsensitive)) {
        stoppedFor = Failure::BadAnswer;
        return 0;
    }
    if (asked.maxBodySize >= 0 && received + qint64(size) > asked.maxBodySize) {
        stoppedFor = Failure::TooLarge;
        return 0;
    }
    if (!sink(data, qint64(size))) {
        stoppedFor = Failure::WriteFailed;
        return 0;
    }
    received += qint64(size);
    progressed = true;
    if (received - watchedAt >= MinimumProgress) {
        watchedAt = received;
        stallWatch.start();
    }
    return size;
}

// One header line of any answer, redirects included; false stops the transfer.
bool Transfer::takeHeader(const QByteArray &line)
{
    // A field of a redirect written like a status line must not pass for the answer's own.
    if (atAnswerStart && line.startsWith("HTTP/")) {
        atAnswerStart = false;
        answerWatch.stop();
        status = line.split(' ').value(1).toInt();
        outcome.httpStatus = status; // for the body's receiver; the end sets libcurl's own
        headerBytes = 0;
        contentEncoding.clear();
        outcome.etag.clear();
        outcome.lastModified.clear();
        outcome.contentRange.clear();
        outcome.contentType.clear();
    }
    headerBytes += line.size();
    if (headerBytes > MaxHeaderBytes) {
        stoppedFor = Failure::BadAnswer;
        return false;
    }
    const QByteArray field = line.trimmed();
    if (field.isEmpty()) {
        atAnswerStart = true;
        // The headers of the answer itself are a sign of life; a redirect's are not.
        if (!IsRedirect(status) && status >= 200)
            stallWatch.start();
        return true;
    }
    if (const QByteArray value = FieldValue(field, "ETag"); !value.isEmpty())
        outcome.etag = value;
    else if (const QByteArray value = FieldValue(field, "Last-Modified"); !value.isEmpty())
        outcome.lastModified = value;
    else if (const QByteArray value = FieldValue(field, "Content-Range"); !value.isEmpty())
        outcome.contentRange = value;
    else if (const QByteArray value = FieldValue(field, "Content-Encoding"); !value.isEmpty())
        contentEncoding = value;
    else if (const QByteArray value = FieldValue(field, "Content-Type"); !value.isEmpty())
        outcome.contentType = value;
    return true;
}

void Transfer::reportProgress()
{
    progressed = false;
    curl_off_t total = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    emit progress(received, qint64(total));
}

// libcurl has ended the transfer with this code.
void Transfer::done(int code)
{
    long redirects = 0;
    long httpStatus = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &httpStatus);
    Failure failure = FailureFor(CURLcode(code), redirects);
    if (code == CURLE_WRITE_ERROR && stoppedFor != Failure::None)
        failure = stoppedFor;
    if (retriedOnReusedConnection(failure))
        return;
    QString text = errorBuffer.constData()[0]
        ? QString::fromUtf8(errorBuffer.constData())
        : QString::fromUtf8(curl_easy_strerror(CURLcode(code)));
    if (failure == Failure::None && (httpStatus < 200 || httpStatus > 299)) {
        // A redirect without a target, or an answer that is no success.
        failure = Failure::HttpStatus;
        text = QStringLiteral("HTTP status %1").arg(httpStatus);
    } else if (failure == Failure::None && !contentEncoding.isEmpty()
               && contentEncoding.compare("identity", Qt::CaseInsensitive)) {
        failure = Failure::BadAnswer; // an encoded empty body
    }
    if (failure == Failure::BadAnswer && stoppedFor == Failure::BadAnswer)
        text = headerBytes > MaxHeaderBytes ? QStringLiteral("headers without end")
                                            : QStringLiteral("encoded body: ") + contentEncoding;
    else if (failure == Failure::TooLarge)
        text = QStringLiteral("body larger than %1 bytes").arg(asked.maxBodySize);
    outcome.failure = failure;
    outcome.errorText = failure == Failure::None ? QString() : text;
    finish();
}

// A kept connection can have gone bad while idle: closed by the server, or holding bytes that
// a server sent beyond its last answer. A request that got no answer on one is sent once more
// on a new connection, as every HTTP client does; nothing has reached the sink yet.
bool Transfer::retriedOnReusedConnection(Failure failure)
{
    if (retried || received > 0 || status != 0
        || (failure != Failure::BadAnswer && failure != Failure::ConnectionLost))
        return false;
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    if (connects > 0 || !transport)
        return false;
    retried = true;
    transport->remove(this);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    headerBytes = 0;
    errorBuffer.fill('\0');
    if (!transport->add(this)) {
        fail(Failure::Other, QStringLiteral("the transfer could not be started again"));
        return true;
    }
    return true;
}

void Transfer::abort()
{
    fail(Failure::Aborted, QStringLiteral("aborted"));
}

void Transfer::fail(Failure failure, const QString &text)
{
    if (ended)
        return;
    outcome.failure = failure;
    outcome.errorText = text;
    finish();
}

void Transfer::finish()
{
    if (ended)
        return;
    ended = true;
    stallWatch.stop();
    answerWatch.stop();
    long httpStatus = 0;
    if (easy)
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &httpStatus);
    outcome.httpStatus = int(httpStatus);
    if (transport && easy)
        transport->remove(this);
    outcome.bodyBytes = received;
    // Always from the event loop: the receiver may delete the transfer.
    QMetaObject::invokeMethod(this, &Transfer::finished, Qt::QueuedConnection);
}
