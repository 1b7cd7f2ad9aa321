// The transport against loopback servers that behave and servers that do not: every body
// arrives whole or the transfer fails with the right cause, nothing waits for ever, and the
// connections it holds stay bounded.
#include "../support/EventLoopWait.h"
#include "../support/LoopbackServer.h"
#include "../support/NginxServer.h"
#include "../support/TestCertificate.h"
#include "../support/TestMirror.h"
#include "network/Transport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using Failure = TransferResult::Failure;
// Needed for the Failure columns of the data tables and for fetching them by type.
Q_DECLARE_METATYPE(Failure)

namespace {

// A transfer run to its end, with the body it delivered.
struct Fetched {
    TransferResult result;
    QByteArray body;
    int progressNotices = 0;
    qint64 elapsedMs = 0;
    // Stays false when Fetch gave up waiting; the result is then not that of a completed transfer.
    bool ended = false;
};

// Starts one transfer and runs the event loop until it ends or the time is up. The transfer is
// deleted on return, so one that timed out does not go on into the next test. `fetched` is
// declared first and so outlives the transfer whose callbacks write to it.
Fetched Fetch(Transport &transport, const TransferRequest &request, int timeoutMs = 20000)
{
    Fetched fetched;
    QElapsedTimer clock;
    clock.start();
    // The sink's return value says whether to go on; refusingSinkFailsTheWrite() covers the other
    // answer.
    std::unique_ptr<Transfer> transfer = transport.get(request, [&](const char *data, qint64 size) {
        fetched.body.append(data, size);
        return true;
    });
    QObject::connect(transfer.get(), &Transfer::progress, [&] { ++fetched.progressNotices; });
    // Connected only after get() has returned, so even a URL refused at once must report its end
    // later, from the event loop. A notice sent inside get() would be missed and the wait would
    // run to its time-out.
    QObject::connect(transfer.get(), &Transfer::finished, [&] { fetched.ended = true; });
    WaitInEventLoop([&] { return fetched.ended; }, timeoutMs);
    fetched.elapsedMs = clock.elapsed();
    fetched.result = transfer->result();
    return fetched;
}

TransferRequest Request(const QString &url)
{
    TransferRequest request;
    request.url = url;
    return request;
}

// An HTTP server in this process that never closes a connection. Each request is answered
// after `delayMs` with a redirect to `next`, with `body` when there is no next, or never when
// `silent`. Every instance counts into one tally of connections open at once.
class HoldingServer : public QObject {
public:
    // These counts run on from one test to the next, so a test that reads them sets both to zero
    // first.
    static inline int open = 0;
    static inline int mostOpen = 0;

    HoldingServer()
    {
        // Port 0 lets the system choose a free one, which url() then reads back. Many servers can
        // thus run side by side.
        server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied here.
            while (QTcpSocket *socket = server.nextPendingConnection())
                take(socket);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort()); }

    QString next;
    QByteArray body = "done";
    int delayMs = 0;
    bool silent = false;
    // Goes out directly after the status line, so whatever is set here must end each line with CR
    // LF.
    QByteArray redirectFields; // further header lines of each redirect
    int requests = 0;

private:
    void take(QTcpSocket *socket)
    {
        // Counted before the peak is taken, so that the peak includes this connection.
        mostOpen = qMax(mostOpen, ++open);
        // The server does not hang up by itself, so in a running test the count falls when the
        // client lets go of the connection.
        connect(socket, &QTcpSocket::disconnected, this, [socket] {
            --open;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // A silent server still reads the request. The client sees a connection made and its
            // bytes taken, but no answer.
            if (!socket->readAll().contains("\r\n\r\n") || silent)
                return;
            ++requests;
            // The socket is the timer's context: if the client hangs up during the delay and the
            // socket is deleted, the answer is dropped instead of written through a dangling
            // pointer.
            QTimer::singleShot(delayMs, socket, [this, socket] { answer(socket); });
        });
    }
    void answer(QTcpSocket *socket)
    {
        // Both answers carry a Content-Length. As the connection stays open, the client has no
        // other way to know where the answer ends.
        if (next.isEmpty())
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size())
                          + "\r\n\r\n" + body);
        else
            socket->write("HTTP/1.1 302 Found\r\n" + redirectFields + "Location: " + next.toUtf8()
                          + "\r\nContent-Length: 0\r\n\r\n");
    }

    QTcpServer server;
};

// nginx serving one file from a folder of its own, over HTTPS with HTTP/2 when `tls`.
class NginxFile {
public:
    // Returns false at the first step that fails, before nginx is started. `url` and `port` are
    // valid only after the preparations succeeded.
    bool start(const QByteArray &bytes, bool tls = false)
    {
        const QString www = folder.filePath(QStringLiteral("www"));
        WriteFileBytes(www + QStringLiteral("/a.dat"), bytes);
        // QTemporaryDir creates its folder for the owner alone, while nginx may serve files under
        // another account. Both levels have to be opened, since a file is reached through each
        // folder above it.
        if (!folder.isValid() || !OpenToNginx(folder.path()) || !OpenToNginx(www))
            return false;
        NginxSite site {FreeLoopbackPorts(1).first(), www, {}, {}, {}, {}};
        if (tls) {
            site.certificate = folder.filePath(QStringLiteral("cert.pem"));
            site.key = folder.filePath(QStringLiteral("key.pem"));
            if (!MakeTestCertificate(QStringLiteral("127.0.0.1"), site.certificate, site.key))
                return false;
            certificate = site.certificate;
        }
        url = QStringLiteral("%1://127.0.0.1:%2/a.dat")
                  .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
                  .arg(site.port);
        port = site.port;
        // QStringLiteral takes a literal only, so the path of nginx is fixed when the test is
        // built.
        return nginx.start(QStringLiteral(ZEY_NGINX), folder.path(), {site});
    }

    // Declared before `nginx` and therefore destroyed after it: the folder is still there while
    // the server object goes.
    QTemporaryDir folder;
    NginxServer nginx;
    QString url;
    QString certificate;
    quint16 port = 0;
};

} // namespace

class TestTransport : public QObject {
    Q_OBJECT

private slots:
    void init();

    void bodyArrivesWhole_data();
    void bodyArrivesWhole();
    void failureHasItsCause_data();
    void failureHasItsCause();
    void urlsThatCannotGoOut_data();
    void urlsThatCannotGoOut();
    void refusingSinkFailsTheWrite();
    void noDescriptorLeftFailsTheAttempt();
    void silentServerIsConnectTimeout();
    void redirectIsNoSignOfLife_data();
    void redirectIsNoSignOfLife();
    void redirectChainKeepsConnectionsBounded();
    void connectionIsKept();
    void connectionWithStrayBytesIsNotKept();
    void rangesAndValidators_data();
    void rangesAndValidators();
    void manyTransfersAtOnce();
    void transfersGoAsHttp2OverTls();
    void abortEndsWithNotice();
    void transfersMayOutliveTheTransport();

private:
    // Replaced before each data row, so rules set by one row do not reach the next.
    std::unique_ptr<LoopbackServer> server;
    QByteArray file;
};

void TestTransport::init()
{
    server = std::make_unique<LoopbackServer>();
    QVERIFY(server->start());
    file.clear();
    // The numbers 0 to 59999, each followed by a space, make 348890 bytes. As no number comes
    // twice, a piece lost, repeated or out of order changes the content and not just its length.
    for (int i = 0; i < 60000; ++i)
        file += QByteArray::number(i) + ' ';
    WriteFileBytes(server->mirror(QStringLiteral("/a.dat")), file);
    WriteFileBytes(server->mirror(QStringLiteral("/empty.dat")), QByteArray());
}

void TestTransport::bodyArrivesWhole_data()
{
    QTest::addColumn<QString>("framing");
    // The empty framing stands for the server's ordinary answer, for which the test sets no rule;
    // the row then needs a name of its own.
    for (const char *framing : {"", "chunked", "until-close", "http10", "then-close"})
        QTest::newRow(*framing ? framing : "with a length") << QString::fromLatin1(framing);
}

void TestTransport::bodyArrivesWhole()
{
    QFETCH(QString, framing);
    if (!framing.isEmpty())
        server->setRules({{QStringLiteral("/s1/a.dat"), QJsonObject {{"action", framing}}}});
    Transport transport;
    const Fetched fetched = Fetch(transport, Request(server->base(1) + QStringLiteral("/a.dat")));
    QVERIFY2(fetched.result.ok(), qPrintable(fetched.result.errorText));
    QCOMPARE(fetched.result.httpStatus, 200);
    QCOMPARE(fetched.body, file);
    QCOMPARE(fetched.result.bodyBytes, file.size());
    QVERIFY(fetched.progressNotices > 0);

    // The rule names a.dat only, so this request gets an ordinary answer whatever the framing. An
    // empty body must count as a success, not as an answer cut short.
    const Fetched empty = Fetch(transport, Request(server->base(1) + QStringLiteral("/empty.dat")));
    QVERIFY2(empty.result.ok(), qPrintable(empty.result.errorText));
    QCOMPARE(empty.body, QByteArray());
}

void TestTransport::failureHasItsCause_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<qint64>("maxBodySize");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("httpStatus"); // -1: not checked

    // The arguments are in another order than the columns: the bound comes last here but second in
    // the table. Left out, status and bound are -1, for not checked and no bound.
    const auto row
        = [](const char *name, QJsonObject rule, Failure failure, int status = -1,
             qint64 bound = -1) { QTest::newRow(name) << rule << bound << failure << status; };
    row("404", {{"action", "404"}}, Failure::HttpStatus, 404);
    row("503", {{"action", "503"}}, Failure::HttpStatus, 503);
    // There is nowhere to go without a Location, so the 302 itself is the outcome and is reported
    // like an error status.
    row("redirect without a target",
        {{"action", "raw"}, {"data", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"}},
        Failure::HttpStatus, 302);
    row("reset in mid-body", {{"action", "reset"}}, Failure::ConnectionLost);
    row("reset after the headers", {{"action", "reset"}, {"at", 0}}, Failure::ConnectionLost);
    row("shorter than its length", {{"action", "cut"}}, Failure::ConnectionLost);
    row("closed without an answer", {{"action", "drop"}}, Failure::ConnectionLost);
    row("not HTTP", {{"action", "raw"}, {"data", "hello there\r\n\r\n"}}, Failure::BadAnswer);
    // The headers did arrive, so the status 200 must be kept although the attempt fails.
    row("stall after the headers", {{"action", "stall"}, {"at", 0}, {"seconds", 20}},
        Failure::Stalled, 200);
    row("stall in mid-body", {{"action", "stall"}, {"seconds", 20}}, Failure::Stalled);
    // One byte every 0.05 s is 20 bytes a second, at which the file would take almost five hours.
    // The watch must therefore judge the rate, not merely whether something arrived.
    row("a byte at a time", {{"action", "drip"}, {"interval", 0.05}}, Failure::Stalled);
    // The body has no end, so the bound of 1 << 20 = 1048576 bytes must be applied while data
    // comes in.
    row("endless body", {{"action", "endless"}}, Failure::TooLarge, -1, 1 << 20);
    // No rule: the ordinary file of 348890 bytes against a bound of 1000.
    row("announced too large", {}, Failure::TooLarge, -1, 1000);
    row("endless headers", {{"action", "endless-headers"}}, Failure::BadAnswer);
    row("compressed body", {{"action", "gzip-bomb"}}, Failure::BadAnswer);
    row("redirect loop", {{"action", "redirect"}}, Failure::TooManyRedirects);
    // The same scheme in the first URL is BadUrl; met in a redirect it has a cause of its own.
    row("redirect to ftp", {{"action", "moved"}, {"location", "ftp://127.0.0.1/a.dat"}},
        Failure::RedirectRefused);
    // This file exists on practically every Unix system, so a transport that followed the redirect
    // would succeed and hand local data to the sink.
    row("redirect to a local file", {{"action", "moved"}, {"location", "file:///etc/passwd"}},
        Failure::RedirectRefused);
}

void TestTransport::failureHasItsCause()
{
    QFETCH(QJsonObject, rule);
    QFETCH(qint64, maxBodySize);
    QFETCH(Failure, failure);
    QFETCH(int, httpStatus);
    if (!rule.isEmpty())
        server->setRules({{QStringLiteral("/s1/a.dat"), rule}});
    TransferRequest request = Request(server->base(1) + QStringLiteral("/a.dat"));
    request.maxBodySize = maxBodySize;
    // Long enough that a loaded machine's slow answer is no stall, short next to the servers'
    // 20 s silences.
    request.stallTimeoutMs = 2000;

    Transport transport;
    const Fetched fetched = Fetch(transport, request);
    QVERIFY2(fetched.ended, "the transfer never ended");
    QVERIFY2(fetched.result.failure == failure,
             qPrintable(QStringLiteral("%1 (%2)").arg(
                 QLatin1String(FailureName(fetched.result.failure)), fetched.result.errorText)));
    QVERIFY(!fetched.result.errorText.isEmpty());
    if (httpStatus >= 0)
        QCOMPARE(fetched.result.httpStatus, httpStatus);
    // Above the 2 s stall watch and well below the servers' 20 s silences and Fetch's own 20 s, so
    // a pass means that the transport ended the attempt itself.
    QVERIFY2(fetched.elapsedMs < 8000, "the failure took far longer than its watch");
    if (failure == Failure::TooManyRedirects)
        QCOMPARE(server->requests().size(), 51); // the request and the 50 redirects it may take
    // No error page and nothing past the bound reaches the sink.
    if (failure == Failure::HttpStatus)
        QCOMPARE(fetched.body, QByteArray());
    if (maxBodySize >= 0)
        QVERIFY(fetched.body.size() <= maxBodySize);
}

void TestTransport::urlsThatCannotGoOut_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<Failure>("failure");
    QTcpServer probe; // a port that nothing listens on once the probe is gone
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    // The probe closes when this function returns, which is before the rows run, so the connection
    // is refused.
    const quint16 closed = probe.serverPort();
    QTest::newRow("no scheme") << "/update/updatefile.comp" << Failure::BadUrl;
    QTest::newRow("host without scheme") << "127.0.0.1/update" << Failure::BadUrl;
    QTest::newRow("empty") << "" << Failure::BadUrl;
    QTest::newRow("ftp") << "ftp://127.0.0.1/a.dat" << Failure::BadUrl;
    QTest::newRow("file") << "file:///etc/passwd" << Failure::BadUrl;
    QTest::newRow("closed port") << QStringLiteral("http://127.0.0.1:%1/a").arg(closed)
                                 << Failure::ConnectionRefused;
    // The URL is left empty because the server for this row does not exist yet: init() creates it
    // after the table is built. The test fills the URL in.
    QTest::newRow("https on a plain port") << QString() << Failure::Tls;
}

void TestTransport::urlsThatCannotGoOut()
{
    QFETCH(QString, url);
    QFETCH(Failure, failure);
    // Speaks TLS to a port that answers in plain HTTP, so the connection is made and the handshake
    // fails.
    if (failure == Failure::Tls)
        url = server->base(1).replace(QStringLiteral("http:"), QStringLiteral("https:"))
            + QStringLiteral("/a.dat");
    Transport transport;
    const Fetched fetched = Fetch(transport, Request(url));
    QVERIFY2(fetched.ended, "the transfer never ended");
    // Comparing the names instead of the enum values makes a mismatch readable in the log.
    QCOMPARE(FailureName(fetched.result.failure), FailureName(failure));
    QVERIFY(fetched.body.isEmpty());
}

void TestTransport::refusingSinkFailsTheWrite()
{
    Transport transport;
    qint64 taken = 0;
    bool ended = false;
    std::unique_ptr<Transfer> transfer = transport.get(
        Request(server->base(1) + QStringLiteral("/a.dat")), [&](const char *, qint64 size) {
            taken += size;
            return false;
        });
    QObject::connect(transfer.get(), &Transfer::finished, [&] { ended = true; });
    QVERIFY(WaitInEventLoop([&] { return ended; }, 10000));
    QCOMPARE(FailureName(transfer->result().failure), FailureName(Failure::WriteFailed));
    // Shows that the sink was really offered data, and so that the failure came from its refusal.
    QVERIFY(taken > 0);
}

// With every descriptor taken the connection cannot be made: the attempt fails with its
// notice, and once descriptors are free again the same transport fetches.
void TestTransport::noDescriptorLeftFailsTheAttempt()
{
    // Built while descriptors are still to be had, so that what fails later is the connection and
    // not the construction.
    Transport transport;
    const TransferRequest request = Request(server->base(1) + QStringLiteral("/a.dat"));
    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Descriptors below the lowest free one are all taken: that is the limit to leave none.
    const int lowestFree = dup(0);
    QVERIFY(lowestFree >= 0);
    close(lowestFree);
    // Only the soft limit changes. The hard one stays, so the soft limit can be raised again
    // without privileges.
    rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &none), 0);
    const Fetched starved = Fetch(transport, request, 10000);
    // Restored before the checks: a failing QVERIFY leaves the function at once and would starve
    // the tests that follow.
    setrlimit(RLIMIT_NOFILE, &saved);
    QVERIFY2(starved.ended, "no notice came");
    QVERIFY(!starved.result.ok());
    // The transport that just failed is used again, to show that the failure left it in working
    // order.
    const Fetched fed = Fetch(transport, request);
    QVERIFY2(fed.result.ok(), qPrintable(fed.result.errorText));
    QCOMPARE(fed.body, file);
}

void TestTransport::silentServerIsConnectTimeout()
{
    HoldingServer silent;
    silent.silent = true;
    TransferRequest request = Request(silent.url());
    // The connection itself succeeds at once over loopback, so this limit must also cover the wait
    // for the first answer. The stall watch is set to 20 s to keep it from ending the attempt
    // first.
    request.connectTimeoutMs = 300;
    request.stallTimeoutMs = 20000;
    Transport transport;
    const Fetched fetched = Fetch(transport, request);
    QCOMPARE(FailureName(fetched.result.failure), FailureName(Failure::ConnectTimeout));
    QVERIFY2(fetched.elapsedMs < 5000, "the connect time-out did not apply to the answer");
}

void TestTransport::redirectIsNoSignOfLife_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("stalls"); // false: any quick failure will do
    QTest::newRow("plain redirect") << QByteArray() << true;
    // Only the first line of an answer is its status line (libcurl may refuse such a field
    // itself).
    QTest::newRow("a field that looks like a status line")
        << QByteArray("HTTP/1.1 200 OK\r\n") << false;
}

// A server that answers a redirect to itself every 200 ms: the redirects restart nothing, so
// the attempt ends when its stall watch runs out, not after 50 redirects.
void TestTransport::redirectIsNoSignOfLife()
{
    QFETCH(QByteArray, fields);
    QFETCH(bool, stalls);
    HoldingServer looping;
    looping.redirectFields = fields;
    looping.next = looping.url();
    // At 200 ms a redirect, 50 of them would take 10 s, far beyond the 1 s stall watch. The two
    // ways to fail can therefore be told apart by time.
    looping.delayMs = 200;
    TransferRequest request = Request(looping.url());
    request.stallTimeoutMs = 1000;
    Transport transport;
    const Fetched fetched = Fetch(transport, request);
    if (stalls)
        QCOMPARE(FailureName(fetched.result.failure), FailureName(Failure::Stalled));
    QVERIFY(fetched.result.failure != Failure::None);
    QVERIFY2(fetched.elapsedMs < 4000, "redirects kept the attempt alive");
    // About five answers fit into the 1000 ms; the limit of 8 leaves some slack.
    QVERIFY(looping.requests <= 8);
}

// A chain of 40 servers on 40 ports, each redirecting to the next and keeping every
// connection open: the transport closes old connections instead of holding 40.
void TestTransport::redirectChainKeepsConnectionsBounded()
{
    HoldingServer::open = 0;
    HoldingServer::mostOpen = 0;
    std::vector<std::unique_ptr<HoldingServer>> chain(40);
    // The whole chain is created before it is linked, because a server's port, and so its URL, is
    // known only once it listens.
    for (auto &link : chain)
        link = std::make_unique<HoldingServer>();
    // Stops one short of the end: the last server keeps an empty `next` and answers with "done".
    // The chain has 39 redirects, within the 50 a request may take.
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        chain[i]->next = chain[i + 1]->url();
    Transport transport;
    transport.setConnectionLimits(4, 2);
    const Fetched fetched = Fetch(transport, Request(chain.front()->url()));
    QVERIFY2(fetched.result.ok(), qPrintable(fetched.result.errorText));
    QCOMPARE(fetched.body, QByteArray("done"));
    // The server may see a connection open before it sees the one closed in its favour.
    QVERIFY2(
        HoldingServer::mostOpen <= 5,
        qPrintable(QStringLiteral("%1 connections open at once").arg(HoldingServer::mostOpen)));
}

void TestTransport::connectionIsKept()
{
    server->setRules({{QStringLiteral("/s1/peer"), QJsonObject {{"action", "peer"}}}});
    Transport transport;
    const Fetched first = Fetch(transport, Request(server->base(1) + QStringLiteral("/peer")));
    // Must go through the same Transport, which is what keeps the connection between requests.
    const Fetched second = Fetch(transport, Request(server->base(1) + QStringLiteral("/peer")));
    QVERIFY(first.result.ok() && second.result.ok());
    QCOMPARE(second.body, first.body); // the same client port: one connection
}

// A server that sends more than its Content-Length leaves bytes on the connection: the next
// request must not read them as its answer.
void TestTransport::connectionWithStrayBytesIsNotKept()
{
    server->setRules({{QStringLiteral("/s1/a.dat"), QJsonObject {{"action", "long"}}}});
    Transport transport;
    const Fetched first = Fetch(transport, Request(server->base(1) + QStringLiteral("/a.dat")));
    QVERIFY2(first.result.ok(), qPrintable(first.result.errorText));
    // The announced length is half the file, 174445 bytes. The body must end there, and the
    // surplus is no failure of this transfer.
    QCOMPARE(first.body, file.left(file.size() / 2));
    const Fetched second
        = Fetch(transport, Request(server->base(1) + QStringLiteral("/empty.dat")));
    QVERIFY2(second.result.ok(), qPrintable(second.result.errorText));
    QCOMPARE(second.body, QByteArray());
}

void TestTransport::rangesAndValidators_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<QString>("validator"); // "etag", "last-modified", "stale" or none
    QTest::addColumn<int>("status");
    // Both ends are included: 10 to 19 is ten bytes.
    QTest::newRow("closed range") << qint64(10) << qint64(19) << QString() << 206;
    QTest::newRow("the rest") << qint64(1000) << qint64(-1) << QString() << 206;
    QTest::newRow("If-Range with the ETag") << qint64(1000) << qint64(-1) << "etag" << 206;
    QTest::newRow("If-Range with the date") << qint64(5) << qint64(-1) << "last-modified" << 206;
    // The validator does not match, so the server must ignore the range and send the whole file
    // with a 200. A caller resuming a download then knows that its first part is out of date.
    QTest::newRow("If-Range of another copy") << qint64(1000) << qint64(-1) << "stale" << 200;
}

void TestTransport::rangesAndValidators()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(QString, validator);
    QFETCH(int, status);
    NginxFile nginx;
    QVERIFY(nginx.start(file));
    const QString url = nginx.url;

    Transport transport;
    // Fetched first to learn the validators nginx gives this very file; the ranged request sends
    // one of them back.
    const Fetched whole = Fetch(transport, Request(url));
    QVERIFY(whole.result.ok());
    QVERIFY(!whole.result.etag.isEmpty() && !whole.result.lastModified.isEmpty());

    TransferRequest request = Request(url);
    request.rangeFrom = from;
    request.rangeTo = to;
    if (validator == QLatin1String("etag"))
        request.ifRange = whole.result.etag;
    else if (validator == QLatin1String("last-modified"))
        request.ifRange = whole.result.lastModified;
    else if (validator == QLatin1String("stale"))
        request.ifRange = "\"0-0\"";
    const Fetched part = Fetch(transport, request);
    QVERIFY2(part.result.ok(), qPrintable(part.result.errorText));
    QCOMPARE(part.result.httpStatus, status);
    if (status == 206) {
        // An open range ends at the last byte, 348889 for this file. The closed one expects "bytes
        // 10-19/348890" below.
        const qint64 last = to >= 0 ? to : file.size() - 1;
        QCOMPARE(part.body, file.mid(from, last - from + 1));
        QCOMPARE(part.result.contentRange,
                 QByteArray("bytes ") + QByteArray::number(from) + '-' + QByteArray::number(last)
                     + '/' + QByteArray::number(file.size()));
    } else {
        QCOMPARE(part.body, file);
        // The empty field tells the caller that the body starts at byte 0 and must not be appended
        // to an earlier part.
        QVERIFY(part.result.contentRange.isEmpty());
    }
}

void TestTransport::manyTransfersAtOnce()
{
    for (int i = 0; i < 40; ++i)
        WriteFileBytes(server->mirror(QStringLiteral("/f%1.dat").arg(i)),
                       QByteArray(1000 + 997 * i, char('a' + i % 26)));
    Transport transport;
    // Fewer connections than transfers, so some of the 40 have to wait their turn and still
    // finish.
    transport.setConnectionLimits(8, 8);
    std::vector<std::unique_ptr<Transfer>> transfers;
    // Sized in advance: the sinks hold a reference to the vector and pick their body by index, so
    // it must have its 40 entries before data arrives.
    std::vector<QByteArray> bodies(40);
    int ended = 0;
    for (int i = 0; i < 40; ++i) {
        transfers.push_back(
            transport.get(Request(server->base(1) + QStringLiteral("/f%1.dat").arg(i)),
                          [&bodies, i](const char *data, qint64 size) {
                              bodies[size_t(i)].append(data, size);
                              return true;
                          }));
        QObject::connect(transfers.back().get(), &Transfer::finished, [&] { ++ended; });
    }
    QVERIFY(WaitInEventLoop([&] { return ended == 40; }, 30000));
    for (int i = 0; i < 40; ++i) {
        QVERIFY2(transfers[size_t(i)]->result().ok(),
                 qPrintable(transfers[size_t(i)]->result().errorText));
        QCOMPARE(bodies[size_t(i)], QByteArray(1000 + 997 * i, char('a' + i % 26)));
    }
}

// Over HTTPS, with the certificate trusted through OpenSSL's usual variable, transfers at
// once travel as HTTP/2 streams.
void TestTransport::transfersGoAsHttp2OverTls()
{
    NginxFile nginx;
    QVERIFY(nginx.start(file, true));
    // Set before the first connection is made, so that the handshakes find the certificate.
    qputenv("SSL_CERT_FILE", QFile::encodeName(nginx.certificate));
    Transport transport;
    transport.setConnectionLimits(8, 8);
    std::vector<std::unique_ptr<Transfer>> transfers;
    std::vector<QByteArray> bodies(10);
    int ended = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        transfers.push_back(
            transport.get(Request(nginx.url), [&bodies, i](const char *data, qint64 size) {
                bodies[i].append(data, size);
                return true;
            }));
        QObject::connect(transfers.back().get(), &Transfer::finished, [&] { ++ended; });
    }
    // The outcome is kept and checked only after the variable is removed; a failed check here
    // would otherwise leave it set for later tests.
    const bool allEnded = WaitInEventLoop([&] { return ended == 10; }, 30000);
    qunsetenv("SSL_CERT_FILE");
    QVERIFY(allEnded);
    for (size_t i = 0; i < bodies.size(); ++i) {
        QVERIFY2(transfers[i]->result().ok(), qPrintable(transfers[i]->result().errorText));
        QCOMPARE(bodies[i], file);
    }
    const QByteArray log = nginx.nginx.accessLog(nginx.port);
    // The access log names the protocol of each request, so ten matches mean that none fell back
    // to HTTP/1.1.
    QCOMPARE(log.count("HTTP/2.0"), 10);

    // Without the variable the same certificate is nobody's.
    const Fetched untrusted = Fetch(transport, Request(nginx.url));
    QCOMPARE(FailureName(untrusted.result.failure), FailureName(Failure::Tls));
}

void TestTransport::abortEndsWithNotice()
{
    // The body has no end, so the transfer cannot finish by itself before it is aborted.
    server->setRules({{QStringLiteral("/s1/a.dat"), QJsonObject {{"action", "endless"}}}});
    Transport transport;
    bool ended = false;
    std::unique_ptr<Transfer> transfer
        = transport.get(Request(server->base(1) + QStringLiteral("/a.dat")),
                        [](const char *, qint64) { return true; });
    // Aborts from within the transfer's own progress notice, the awkward case: abort() runs while
    // the transfer is still handling incoming data.
    QObject::connect(transfer.get(), &Transfer::progress, transfer.get(), &Transfer::abort);
    QObject::connect(transfer.get(), &Transfer::finished, [&] { ended = true; });
    QVERIFY(WaitInEventLoop([&] { return ended; }, 10000));
    QCOMPARE(FailureName(transfer->result().failure), FailureName(Failure::Aborted));
    // A transfer deleted while it runs leaves nothing behind to call back.
    std::unique_ptr<Transfer> dropped
        = transport.get(Request(server->base(1) + QStringLiteral("/a.dat")),
                        [](const char *, qint64) { return true; });
    // Gives the transfer time to start receiving, so that the deletion meets it at work.
    QTest::qWait(100);
    dropped.reset();
    // Runs the event loop once more after the deletion. A callback still aimed at the deleted
    // transfer would strike here, inside the test.
    QTest::qWait(100);
}

// A finished transfer waiting for its deferred deletion, and one still running, when the
// owner of the transport goes first.
void TestTransport::transfersMayOutliveTheTransport()
{
    // Held by pointer so that the test can choose when it is destroyed; a local would go after the
    // transfers declared later.
    auto transport = std::make_unique<Transport>();
    bool ended = false;
    std::unique_ptr<Transfer> finished
        = transport->get(Request(server->base(1) + QStringLiteral("/a.dat")),
                         [](const char *, qint64) { return true; });
    QObject::connect(finished.get(), &Transfer::finished, [&] { ended = true; });
    QVERIFY(WaitInEventLoop([&] { return ended; }, 10000));
    // Set only after the first transfer has ended, as that one needs a body with an end.
    server->setRules({{QStringLiteral("/s1/a.dat"), QJsonObject {{"action", "endless"}}}});
    std::unique_ptr<Transfer> running
        = transport->get(Request(server->base(1) + QStringLiteral("/a.dat")),
                         [](const char *, qint64) { return true; });
    QTest::qWait(100);
    // The transport goes first, then both transfers, whose destructors must do without it. There
    // is nothing to compare: the test passes if this order does no harm.
    transport.reset();
    finished.reset();
    running.reset();
}

// Provides a QCoreApplication and with it the event loop the transfers and the in-process servers
// run on, without needing a display.
QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
