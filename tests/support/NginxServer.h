#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// One server block: a loopback port, a document root and paths that answer 404. With a
// certificate and its key it speaks HTTPS, with HTTP/2 offered.
struct NginxSite {
    quint16 port = 0;
    QString root;
    QStringList missing;
    QString certificate;
    QString key;
    QByteArray extra; // more lines for the server block
};

// Debian's nginx in the foreground with a configuration of the test's own, written with its
// pid, error log and one access log per port ("access-<port>.log") under `prefix`. nginx's
// workers run unprivileged: the roots must be readable by others.
class NginxServer {
public:
    NginxServer() = default;
    ~NginxServer() { stop(); }
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    // Connections one worker may hold (nginx's worker_connections; one worker runs).
    void setWorkerConnections(int connections) { workerConnections = connections; }
    // Starts `program` and waits until every site takes connections.
    bool start(const QString &program, const QString &prefix, const QList<NginxSite> &sites);
    void stop();
    QByteArray accessLog(quint16 port) const;

private:
    QProcess process;
    QString prefix;
    int workerConnections = 64;
};

// Lets nginx's unprivileged workers into the folder (read and search for everyone).
bool OpenToNginx(const QString &folder);

// Distinct loopback ports that nothing listens on: all probes stay open until each has one.
QList<quint16> FreeLoopbackPorts(int count);
