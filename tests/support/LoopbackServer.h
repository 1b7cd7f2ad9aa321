#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The project's loopback test server (httpserver.py) in a temporary folder of its own. Several
// update servers in one process: each base URL (s1, s2) names the same mirror under another
// path. The rules file says how the server misbehaves; the request log holds what it was asked.
class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    // Makes the mirror folder, writes empty rules and starts the server; false if it did not
    // report its port. With a certificate and its key it speaks HTTPS.
    bool start(const QString &certificate = QString(), const QString &key = QString());

    QString base(int server) const;
    QString mirror(const QString &path = QString()) const;
    void setRules(const QJsonObject &rules);
    // The request lines, without their method ("GET ").
    QStringList requests() const;
    // Those for paths ending in the suffix.
    QStringList requestsEndingWith(const QString &suffix) const;

private:
    QTemporaryDir root;
    QProcess process;
    int port = 0;
    bool tls = false;
};
