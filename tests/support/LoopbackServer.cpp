/*
 * Runs a Python HTTP server as a child process and talks to it through files in a temporary root.
 * The rules go in through rules.json and the requests come back through requests.log. start() must
 * succeed before base() gives a usable address, since the port is known only once the server has
 * printed it.
 */
#include "LoopbackServer.h"

#include "TestMirror.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

LoopbackServer::~LoopbackServer()
{
    process.kill();
    process.waitForFinished();
}

bool LoopbackServer::start(const QString &certificate, const QString &key)
{
    if (!root.isValid() || !QDir().mkpath(mirror()))
        return false;
    // Both s1 and s2 link to the one mirror directory: a file published once is served under both,
    // and only the request path tells them apart.
    for (int n = 1; n <= 2; ++n) {
        if (!QFile::link(mirror(), root.filePath(QStringLiteral("s%1").arg(n))))
            return false;
    }
    // Written before the launch, so that the file named by --rules exists when the server starts.
    setRules({});

    process.setProgram(QStringLiteral("python3"));
    process.setArguments({QStringLiteral(ZEY_TEST_HTTPSERVER), QStringLiteral("--root"),
                          root.path(), QStringLiteral("--log"),
                          root.filePath(QStringLiteral("requests.log")), QStringLiteral("--rules"),
                          root.filePath(QStringLiteral("rules.json"))});
    tls = !certificate.isEmpty();
    if (tls)
        process.setArguments(process.arguments() << QStringLiteral("--cert") << certificate
                                                 << QStringLiteral("--key") << key);
    process.start();
    // The first output line is the port. Text that is not a number converts to 0 and so counts as
    // a failed start.
    if (!process.waitForReadyRead(5000))
        return false;
    port = process.readLine().trimmed().toInt();
    return port > 0;
}

QString LoopbackServer::base(int server) const
{
    return QStringLiteral("%1://127.0.0.1:%2/s%3")
        .arg(tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port)
        .arg(server);
}

QString LoopbackServer::mirror(const QString &path) const
{
    return root.filePath(QStringLiteral("mirror")) + path;
}

void LoopbackServer::setRules(const QJsonObject &rules)
{
    WriteFileBytes(root.filePath(QStringLiteral("rules.json")), QJsonDocument(rules).toJson());
}

QStringList LoopbackServer::requests() const
{
    QStringList lines
        = QString::fromUtf8(ReadFileBytes(root.filePath(QStringLiteral("requests.log"))))
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // "GET /s1/update/a" becomes "/s1/update/a".
    for (QString &line : lines)
        line.remove(0, 4); // "GET "
    return lines;
}

QStringList LoopbackServer::requestsEndingWith(const QString &suffix) const
{
    QStringList found;
    for (const QString &request : requests()) {
        if (request.endsWith(suffix))
            found.append(request);
    }
    return found;
}
