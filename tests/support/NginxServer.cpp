/*
 * Writes an nginx configuration from a list of sites, runs nginx on it as a child process and
 * stops it again. start() keeps the prefix, under which accessLog() later finds the log that the
 * configuration named for a port, so accessLog() has a log to read only after start().
 * FreeLoopbackPorts() and OpenToNginx() serve the step before: they find ports for the sites and
 * open the document roots to the workers.
 */
#include "NginxServer.h"

#include "TestMirror.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

bool NginxServer::start(const QString &program, const QString &prefix,
                        const QList<NginxSite> &sites)
{
    this->prefix = prefix;
    const QByteArray folder = prefix.toUtf8();
    // With "daemon off" nginx stays the very process that QProcess started. A daemon would fork
    // away, and stop() would find its process already ended while the server ran on.
    QByteArray conf = "daemon off;\nworker_processes 1;\npid " + folder + "/nginx.pid;\nerror_log "
        + folder + "/error.log;\nevents { worker_connections "
        + QByteArray::number(workerConnections)
        + "; }\nhttp {\n"
          "  default_type application/octet-stream;\n  sendfile on;\n";
    for (const NginxSite &site : sites) {
        const QByteArray port = QByteArray::number(site.port);
        // The ';' that follows `tls` below ends whichever directive came last: the listen line
        // itself without a certificate, the ssl_certificate_key line with one.
        const QByteArray tls = site.certificate.isEmpty() ? QByteArray()
                                                          : " ssl http2;\n    ssl_certificate "
                + site.certificate.toUtf8() + ";\n    ssl_certificate_key " + site.key.toUtf8();
        conf += "  server {\n    listen 127.0.0.1:" + port + tls + ";\n    root "
            + site.root.toUtf8() + ";\n    access_log " + folder + "/access-" + port + ".log;\n";
        conf += site.extra;
        // An exact-match location wins over prefix and regex ones, so the path answers 404 even if
        // the root holds such a file.
        for (const QString &missing : site.missing)
            conf += "    location = " + missing.toUtf8() + " { return 404; }\n";
        conf += "  }\n";
    }
    conf += "}\n";
    WriteFileBytes(prefix + QStringLiteral("/nginx.conf"), conf);

    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program,
                  {QStringLiteral("-e"), prefix + QStringLiteral("/error.log"),
                   QStringLiteral("-c"), prefix + QStringLiteral("/nginx.conf"),
                   QStringLiteral("-p"), prefix});
    if (!process.waitForStarted(5000))
        return false;
    for (const NginxSite &site : sites) {
        // A started process need not be listening yet, so each port is tried until it accepts, for
        // up to 5 seconds a site. After a false return nginx may still run; stop() or the
        // destructor ends it.
        const bool up = QTest::qWaitFor(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), site.port);
                return probe.waitForConnected(100);
            },
            5000);
        if (!up)
            return false;
    }
    return true;
}

void NginxServer::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    // Collects the process after a kill; if it has already finished, this returns at once.
    process.waitForFinished();
}

QByteArray NginxServer::accessLog(quint16 port) const
{
    return ReadFileBytes(prefix + QStringLiteral("/access-%1.log").arg(port));
}

bool OpenToNginx(const QString &folder)
{
    return QFile::setPermissions(folder,
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                     | QFile::ExeOther);
}

QList<quint16> FreeLoopbackPorts(int count)
{
    // QTcpServer cannot be copied, hence the shared pointers. Port 0 lets the system choose, and
    // it cannot choose a port twice while the earlier probe still listens. The probes close on
    // return, which frees the ports for the caller.
    QList<std::shared_ptr<QTcpServer>> probes;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        probes.append(std::make_shared<QTcpServer>());
        probes.last()->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        ports.append(probes.last()->serverPort());
    }
    return ports;
}
