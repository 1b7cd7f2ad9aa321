// The main-thread HTTP reply of KeepAliveAccess against the loopback test server: every framing
// of a body, HTTP and connection errors as Qt's reply reports them, kept connections that the
// server closed, redirects (to HTTPS too), a reader that does not keep up, and a proxy, which
// leaves the request to Qt.
#include "../support/EventLoopWait.h"
#include "../support/LoopbackServer.h"
#include "../support/TestCertificate.h"
#include "../support/TestMirror.h"
#include "update/KeepAliveAccess.h"

#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>

// QSKIP with a single argument trips clang's pedantic check on variadic macros.
#define SKIP_TEST(why) return QTest::qSkip(why, __FILE__, __LINE__)

namespace {

// 300 kB that no framing bug leaves intact: every offset has its own byte sequence.
QByteArray Pattern()
{
    // Numbers joined by commas, "0,1,2,", until the size reaches 300000; the last one is 51851 and
    // the result has 300002 bytes. A lost, doubled or moved piece therefore shows when a body is
    // compared with it.
    QByteArray bytes;
    for (int n = 0; bytes.size() < 300000; ++n)
        bytes += QByteArray::number(n) + ',';
    return bytes;
}

// What the reader of one reply saw, in order.
struct Transfer {
    QByteArray body;
    // Signals in order of arrival, with a run of readyRead entered once, as their number depends
    // on how the data happens to arrive.
    QStringList signalNames;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QVariant length;
    QUrl url;
    bool ended = false;
};

// Reads the reply to its end as the update sequence does, recording every signal. `onReady`
// runs on each readyRead before the reply is read.
Transfer Read(QNetworkReply *reply, const std::function<void(QNetworkReply *)> &onReady = {})
{
    // The lambdas below hold this local and onReady by reference, so they must be disconnected
    // before the function returns. They are connected after get(), which means that a signal
    // emitted inside get() itself goes unrecorded.
    Transfer seen;
    QObject::connect(reply, &QNetworkReply::metaDataChanged,
                     [&] { seen.signalNames << QStringLiteral("metaData"); });
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        // On an empty list value(-1) returns an empty string instead of failing, so the first
        // signal may be a readyRead.
        if (seen.signalNames.value(seen.signalNames.size() - 1) != QLatin1String("readyRead"))
            seen.signalNames << QStringLiteral("readyRead");
        if (onReady)
            onReady(reply);
        // onReady may have aborted the reply, which closes it; what was still unread is then left
        // out of the body.
        if (reply->isOpen())
            seen.body += reply->readAll();
    });
    QObject::connect(reply, &QNetworkReply::errorOccurred, [&](QNetworkReply::NetworkError code) {
        seen.signalNames << QStringLiteral("error");
        seen.error = code;
    });
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        seen.signalNames << QStringLiteral("finished");
        if (reply->isOpen())
            seen.body += reply->readAll();
    });
    seen.ended = WaitInEventLoop([reply] { return reply->isFinished(); }, 20000);
    // Nothing may follow the end.
    QTest::qWait(20);
    // A reply that never got a status line has no such attribute, and toInt() turns that into 0.
    seen.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    seen.length = reply->header(QNetworkRequest::ContentLengthHeader);
    seen.url = reply->url();
    reply->disconnect();
    reply->deleteLater();
    return seen;
}

// A loopback port that nothing listens on.
quint16 ClosedPort()
{
    // Port 0 lets the system choose a free port. The listener closes when probe goes out of scope,
    // after its port has been read, so a connection to the returned port finds no listener.
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

// Builds a server rule: Action("drop", {{"times", 1}}) becomes {"action": "drop", "times": 1}. The
// name is inserted last and replaces an "action" already in `more`.
QJsonObject Action(const char *action, QJsonObject more = {})
{
    more.insert(QStringLiteral("action"), QLatin1String(action));
    return more;
}

} // namespace

// One server and its mirror serve the whole class, while each test row gets its own manager, rules
// and starting point in the request log. Rows thus share no kept connection, and requestsFor()
// sees the current row's requests alone.
class TestKeepAlive : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void framings_data();
    void framings();
    void statusCodes_data();
    void statusCodes();
    void connectionFaults_data();
    void connectionFaults();
    void connectionsAreKept_data();
    void connectionsAreKept();
    void lostKeptConnectionIsRetriedOnce();
    void readerHoldsBackTheConnection_data();
    void readerHoldsBackTheConnection();
    void abortEndsAtOnce();
    void redirects();
    void doubtfulAnswers_data();
    void doubtfulAnswers();
    void redirectToHttps();
    void proxiedRequestsGoToQt();

private:
    // base(1) ends in "/s1", which is why rules name a path with that prefix while get() and
    // requestsFor() take it without.
    QUrl url(const QString &path) const { return QUrl(server.base(1) + path); }
    QNetworkReply *get(const QString &path) { return access->get(QNetworkRequest(url(path))); }
    // Counts the log entries that equal the path exactly, so each repeat of a request and each
    // redirect followed to it adds one.
    int requestsFor(const QString &path) const
    {
        return int(server.requests().mid(requestsBefore).count(QStringLiteral("/s1") + path));
    }

    LoopbackServer server;
    std::unique_ptr<KeepAliveAccess> access;
    const QByteArray file = Pattern();
    qsizetype requestsBefore = 0; // the server's log is that of the whole test case
};

void TestKeepAlive::initTestCase()
{
    QVERIFY(server.start());
    WriteFileBytes(server.mirror(QStringLiteral("/file.bin")), file);
}

void TestKeepAlive::init()
{
    server.setRules({});
    requestsBefore = server.requests().size();
    access = std::make_unique<KeepAliveAccess>();
}

void TestKeepAlive::framings_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QVariant>("length"); // the Content-Length header the reply gives
    // An empty rule leaves the server's plain answer, which announces its length; the rows with an
    // empty QVariant() expect a reply that has no Content-Length header at all.
    QTest::newRow("Content-Length") << QJsonObject() << QVariant(qint64(file.size()));
    QTest::newRow("chunked, 1000 bytes a chunk") << Action("chunked") << QVariant();
    // Chunk lines split across reads of the connection.
    QTest::newRow("chunked, 7 bytes a chunk") << Action("chunked", {{"size", 7}}) << QVariant();
    QTest::newRow("until the connection closes") << Action("until-close") << QVariant();
    QTest::newRow("HTTP/1.0") << Action("http10") << QVariant(qint64(file.size()));
}

void TestKeepAlive::framings()
{
    QFETCH(QJsonObject, rule);
    QFETCH(QVariant, length);
    server.setRules({{QStringLiteral("/s1/file.bin"), rule}});
    QSignalSpy managerFinished(access.get(), &QNetworkAccessManager::finished);

    const Transfer seen = Read(get(QStringLiteral("/file.bin")));
    QVERIFY(seen.ended);
    QCOMPARE(managerFinished.size(), 1);
    QCOMPARE(seen.error, QNetworkReply::NoError);
    QCOMPARE(seen.status, 200);
    QCOMPARE(seen.length, length);
    QVERIFY(seen.body == file);
    QCOMPARE(seen.signalNames,
             (QStringList {QStringLiteral("metaData"), QStringLiteral("readyRead"),
                           QStringLiteral("finished")}));
}

void TestKeepAlive::statusCodes_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::newRow("401") << 401 << QNetworkReply::AuthenticationRequiredError;
    QTest::newRow("403") << 403 << QNetworkReply::ContentAccessDenied;
    QTest::newRow("404") << 404 << QNetworkReply::ContentNotFoundError;
    QTest::newRow("405") << 405 << QNetworkReply::ContentOperationNotPermittedError;
    QTest::newRow("409") << 409 << QNetworkReply::ContentConflictError;
    QTest::newRow("410") << 410 << QNetworkReply::ContentGoneError;
    // No error value of Qt's is specific to 429, so it falls to the general one for client errors;
    // 502 likewise ends in the general one for server errors.
    QTest::newRow("429") << 429 << QNetworkReply::UnknownContentError;
    QTest::newRow("500") << 500 << QNetworkReply::InternalServerError;
    QTest::newRow("501") << 501 << QNetworkReply::OperationNotImplementedError;
    QTest::newRow("502") << 502 << QNetworkReply::UnknownServerError;
    QTest::newRow("503") << 503 << QNetworkReply::ServiceUnavailableError;
}

void TestKeepAlive::statusCodes()
{
    QFETCH(int, status);
    QFETCH(QNetworkReply::NetworkError, error);
    // The status is the action's name, 404 giving "404". The temporary byte array lives until the
    // end of the full expression, long enough for Action() to copy its text.
    server.setRules({{QStringLiteral("/s1/file.bin"), Action(QByteArray::number(status))}});

    const Transfer seen = Read(get(QStringLiteral("/file.bin")));
    QVERIFY(seen.ended);
    QCOMPARE(seen.error, error);
    QCOMPARE(seen.status, status);
    // The body of an error stays readable, and the error comes before the end.
    QCOMPARE(seen.body, QByteArray("error\n"));
    QCOMPARE(seen.signalNames,
             (QStringList {QStringLiteral("metaData"), QStringLiteral("readyRead"),
                           QStringLiteral("error"), QStringLiteral("finished")}));
}

void TestKeepAlive::connectionFaults_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::newRow("closed before the announced length")
        << Action("cut") << QNetworkReply::RemoteHostClosedError;
    QTest::newRow("reset in mid-body") << Action("reset") << QNetworkReply::RemoteHostClosedError;
    QTest::newRow("closed without an answer")
        << Action("drop") << QNetworkReply::RemoteHostClosedError;
    QTest::newRow("headers without end")
        << Action("endless-headers") << QNetworkReply::ProtocolFailure;
    QTest::newRow("gzip nobody asked for")
        << Action("gzip-bomb") << QNetworkReply::UnknownContentError;
    // The refusal must come later than get(), or nobody would hear it.
    QTest::newRow("connection refused") << QJsonObject() << QNetworkReply::ConnectionRefusedError;
}

void TestKeepAlive::connectionFaults()
{
    QFETCH(QJsonObject, rule);
    QFETCH(QNetworkReply::NetworkError, error);
    server.setRules({{QStringLiteral("/s1/file.bin"), rule}});
    // An empty rule marks the row for a refused connection: its target is a port without a
    // listener, and the rule set above plays no part.
    const QUrl target = rule.isEmpty()
        ? QUrl(QStringLiteral("http://127.0.0.1:%1/file.bin").arg(ClosedPort()))
        : url(QStringLiteral("/file.bin"));

    const Transfer seen = Read(access->get(QNetworkRequest(target)));
    QVERIFY(seen.ended);
    QCOMPARE(seen.error, error);
    // Only the last two signals are fixed, since what precedes them depends on the fault: a body
    // cut short has delivered headers and data, a request without an answer nothing.
    QCOMPARE(seen.signalNames.mid(seen.signalNames.size() - 2),
             (QStringList {QStringLiteral("error"), QStringLiteral("finished")}));
    QVERIFY(seen.body.size() < file.size());
}

void TestKeepAlive::connectionsAreKept_data()
{
    QTest::addColumn<QJsonObject>("first"); // how the first answer ends its connection
    QTest::newRow("kept") << QJsonObject();
    QTest::newRow("chunked") << Action("chunked");
    QTest::newRow("HTTP/1.0") << Action("http10");
    QTest::newRow("until the connection closes") << Action("until-close");
    QTest::newRow("closed by the server after the answer") << Action("then-close");
    QTest::newRow("more bytes than announced") << Action("long");
    QTest::newRow("404") << Action("404");
}

void TestKeepAlive::connectionsAreKept()
{
    QFETCH(QJsonObject, first);
    server.setRules(
        {{QStringLiteral("/s1/file.bin"), first}, {QStringLiteral("/s1/peer*"), Action("peer")}});
    // The result is ignored, as the 404 row ends in an error; what counts is the state in which
    // this request leaves its connection.
    Read(get(QStringLiteral("/file.bin")));

    // Whatever became of the first connection, the next requests work, over one connection.
    const Transfer second = Read(get(QStringLiteral("/peer1")));
    const Transfer third = Read(get(QStringLiteral("/peer2")));
    QCOMPARE(second.error, QNetworkReply::NoError);
    QCOMPARE(third.error, QNetworkReply::NoError);
    // Two empty bodies would compare equal and prove nothing.
    QVERIFY(!second.body.isEmpty());
    // A peer answer's body stands for the connection it came over, so equal bodies mean that
    // /peer2 reused the one /peer1 had.
    QCOMPARE(third.body, second.body);
    QCOMPARE(requestsFor(QStringLiteral("/peer1")), 1);
}

void TestKeepAlive::lostKeptConnectionIsRetriedOnce()
{
    // The server counts "times" per rule for its whole life: a path of this test alone.
    WriteFileBytes(server.mirror(QStringLiteral("/once.bin")), file);
    server.setRules({{QStringLiteral("/s1/once.bin"), Action("drop", {{"times", 1}})},
                     {QStringLiteral("/s1/peer"), Action("peer")}});
    // Leaves a kept connection behind for the next request, which is the case under test: the drop
    // has to hit a reused connection.
    QCOMPARE(Read(get(QStringLiteral("/peer"))).error, QNetworkReply::NoError);

    // The kept connection closes under the request: it goes once more, on a new connection.
    const Transfer seen = Read(get(QStringLiteral("/once.bin")));
    QCOMPARE(seen.error, QNetworkReply::NoError);
    QVERIFY(seen.body == file);
    QCOMPARE(requestsFor(QStringLiteral("/once.bin")), 2);

    // Only once: a connection that drops every request fails the reply.
    server.setRules({{QStringLiteral("/s1/file.bin"), Action("drop")}});
    // The connection that delivered once.bin is kept and takes the first of these requests; the
    // repeat on a new one is dropped too, and a third must not follow.
    QCOMPARE(Read(get(QStringLiteral("/file.bin"))).error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(requestsFor(QStringLiteral("/file.bin")), 2);
}

void TestKeepAlive::readerHoldsBackTheConnection_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::newRow("Content-Length") << QJsonObject();
    QTest::newRow("chunked") << Action("chunked");
}

void TestKeepAlive::readerHoldsBackTheConnection()
{
    QFETCH(QJsonObject, rule);
    const QByteArray big = file.repeated(40); // 12 MB
    WriteFileBytes(server.mirror(QStringLiteral("/big.bin")), big);
    server.setRules({{QStringLiteral("/s1/big.bin"), rule}});
    constexpr qint64 Limit = 64 * 1024;

    QNetworkReply *reply = get(QStringLiteral("/big.bin"));
    reply->setReadBufferSize(Limit);
    // Nobody reads: the reply fills up to its limit and waits.
    QVERIFY(QTest::qWaitFor([reply] { return reply->bytesAvailable() >= Limit; }, 10000));
    QTest::qWait(200);
    // Together with the wait above this pins the buffer at exactly 65536 bytes, after 200 ms in
    // which more could have come in.
    QVERIFY(reply->bytesAvailable() <= Limit);
    QVERIFY(reply->isRunning());

    // Reading makes room: the rest follows, never more than the limit at a time.
    const QByteArray start = reply->readAll();
    // The callback runs before each readAll(), so it sees the buffer at its fullest.
    qint64 mostUnread = 0;
    const Transfer seen = Read(
        reply, [&](QNetworkReply *r) { mostUnread = qMax(mostUnread, r->bytesAvailable()); });
    QCOMPARE(seen.error, QNetworkReply::NoError);
    // The buffer was emptied once before Read() connected, so the bytes in `start` belong in
    // front.
    QVERIFY(start + seen.body == big);
    QVERIFY(mostUnread <= Limit);
}

void TestKeepAlive::abortEndsAtOnce()
{
    // The pause in mid-body keeps the transfer unfinished when the first data is read, so abort()
    // has a running reply to end.
    server.setRules(
        {{QStringLiteral("/s1/file.bin"), Action("stall", {{"at", 0.5}, {"seconds", 5}})}});
    bool aborted = false;
    const Transfer seen = Read(get(QStringLiteral("/file.bin")), [&](QNetworkReply *reply) {
        if (aborted)
            return;
        // Set before abort(), which ends the reply within the call: should the callback run again,
        // it returns at the guard instead of aborting twice.
        aborted = true;
        reply->abort();
        QVERIFY(reply->isFinished());
        QVERIFY(!reply->isOpen());
    });
    QVERIFY(aborted);
    QCOMPARE(seen.error, QNetworkReply::OperationCanceledError);
    QCOMPARE(seen.signalNames,
             (QStringList {QStringLiteral("metaData"), QStringLiteral("readyRead"),
                           QStringLiteral("error"), QStringLiteral("finished")}));
}

void TestKeepAlive::redirects()
{
    // The relative target "file.bin" resolves against /s1/old to /s1/file.bin, the URL that the
    // reply must then report.
    server.setRules({{QStringLiteral("/s1/old"), Action("moved", {{"location", "file.bin"}})},
                     {QStringLiteral("/s1/loop"), Action("redirect")}});
    const Transfer moved = Read(get(QStringLiteral("/old")));
    QCOMPARE(moved.error, QNetworkReply::NoError);
    QVERIFY(moved.body == file);
    QCOMPARE(moved.url, url(QStringLiteral("/file.bin")));

    // Qt follows 50 redirects, then gives up.
    const Transfer loop = Read(get(QStringLiteral("/loop")));
    QCOMPARE(loop.error, QNetworkReply::TooManyRedirectsError);
    // The first request and 50 followed redirects make 51; the answer to the last is one more
    // redirect, and it ends the reply.
    QCOMPARE(requestsFor(QStringLiteral("/loop")), 51);
}

void TestKeepAlive::doubtfulAnswers_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<QNetworkReply::NetworkError>("error");
    QTest::addColumn<QByteArray>("body"); // what the reader gets, when it is told

    // The mirror's own copy has the same bytes as `file`, so following this redirect would show in
    // doubtfulAnswers() as a body equal to it.
    const QString local
        = QUrl::fromLocalFile(server.mirror(QStringLiteral("/file.bin"))).toString();
    QTest::newRow("redirect to a local file")
        << Action("moved", {{"location", local}}) << QNetworkReply::ProtocolUnknownError
        << QByteArray();
    QTest::newRow("redirect to a data URL") << Action("moved", {{"location", "data:,hello"}})
                                            << QNetworkReply::ProtocolUnknownError << QByteArray();
    QTest::newRow("redirect without a target")
        << Action("moved", {{"location", ""}}) << QNetworkReply::ProtocolUnknownError
        << QByteArray();
    // The chunked framing wins over the length: the 3 bytes "abc" come through, where a
    // Content-Length of 2 would have stopped inside the first chunk line.
    QTest::newRow("chunked, with a Content-Length as well")
        << Action("raw",
                  {{"data",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                    "Content-Length: 2\r\n\r\n3\r\nabc\r\n0\r\n\r\n"}})
        << QNetworkReply::NoError << QByteArray("abc");
    // Looking only at the second field would yield "abc". Both fields count together, and the gzip
    // coding in the first makes the answer a failure.
    QTest::newRow("a transfer coding besides chunked, in a field of its own")
        << Action("raw",
                  {{"data",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n"
                    "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
                    "3\r\nabc\r\n0\r\n\r\n"}})
        << QNetworkReply::ProtocolFailure << QByteArray();
}

void TestKeepAlive::doubtfulAnswers()
{
    QFETCH(QJsonObject, rule);
    QFETCH(QNetworkReply::NetworkError, error);
    QFETCH(QByteArray, body);
    server.setRules({{QStringLiteral("/s1/doubtful"), rule}});
    const Transfer seen = Read(get(QStringLiteral("/doubtful")));
    QVERIFY(seen.ended);
    QCOMPARE(seen.error, error);
    if (error == QNetworkReply::NoError)
        QCOMPARE(seen.body, body);
    // Nothing of a redirect's target reaches the reader.
    QVERIFY(seen.body != file);
    QVERIFY(!seen.body.contains("hello"));
}

void TestKeepAlive::redirectToHttps()
{
    QTemporaryDir keys;
    const QString certificate = keys.filePath(QStringLiteral("cert.pem"));
    const QString key = keys.filePath(QStringLiteral("key.pem"));
    // The macro returns from the test, so a skip happens before the process-wide TLS configuration
    // is changed.
    if (!MakeTestCertificate(QStringLiteral("127.0.0.1"), certificate, key))
        SKIP_TEST("openssl is missing");
    LoopbackServer tls;
    QVERIFY(tls.start(certificate, key));
    WriteFileBytes(tls.mirror(QStringLiteral("/file.bin")), file);
    // The default configuration is shared by the whole process, so the original is kept to be put
    // back, and the extra authority is added to a copy.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificates(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);

    const QString secure = tls.base(1) + QStringLiteral("/file.bin");
    server.setRules({{QStringLiteral("/s1/old"), Action("moved", {{"location", secure}})}});
    QNetworkReply *reply = get(QStringLiteral("/old"));
    // Far smaller than the file's 300002 bytes: a limit set before the redirect must not stall the
    // transfer that is relayed after it.
    reply->setReadBufferSize(1024);
    const Transfer seen = Read(reply);
    // The manager may go while the relayed reply still waits for its deferred deletion.
    access.reset();
    // Put back ahead of the checks, as a failing one returns at once and would leave the test
    // authority in force for the tests after it.
    QSslConfiguration::setDefaultConfiguration(before);
    QVERIFY(seen.ended);
    QCOMPARE(seen.error, QNetworkReply::NoError);
    QVERIFY(seen.body == file);
    QCOMPARE(seen.url, QUrl(secure));
    QCOMPARE(seen.status, 200);
    QCOMPARE(seen.length, QVariant(qint64(file.size())));
    QCOMPARE(seen.signalNames.first(), QStringLiteral("metaData"));
    QCOMPARE(seen.signalNames.last(), QStringLiteral("finished"));
}

void TestKeepAlive::proxiedRequestsGoToQt()
{
    // The test server serves the path of an absolute request URL as well: as a proxy, it
    // delivers what nobody listens for at the URL's own port.
    const QUrl target(QStringLiteral("http://127.0.0.1:%1/s1/file.bin").arg(ClosedPort()));
    // Only this test's manager gets the proxy, since init() makes a new one for the next. url({})
    // is used just for the port on which the test server listens.
    access->setProxy(
        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), url({}).port()));
    const Transfer seen = Read(access->get(QNetworkRequest(target)));
    QCOMPARE(seen.error, QNetworkReply::NoError);
    QVERIFY(seen.body == file);
    // The log holds the full URL, the form a client sends to a proxy, where a direct request logs
    // only its path; the single entry also shows that nothing was repeated.
    QCOMPARE(server.requests().mid(requestsBefore), QStringList {target.toString()});
}

QTEST_GUILESS_MAIN(TestKeepAlive)
#include "tst_keepalive.moc"
