#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

// Makes a self-signed certificate for the host (a name or an IP address) and its key with
// openssl, valid for a day. False when openssl is missing or fails.
inline bool MakeTestCertificate(const QString &host, const QString &certificate, const QString &key)
{
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        return false;
    QProcess make;
    make.start(
        openssl,
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
         QStringLiteral("-out"), certificate, QStringLiteral("-days"), QStringLiteral("1"),
         QStringLiteral("-subj"), QStringLiteral("/CN=") + host, QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=")
             + (host.front().isDigit() ? QStringLiteral("IP:") : QStringLiteral("DNS:")) + host});
    return make.waitForFinished(30000) && make.exitStatus() == QProcess::NormalExit
        && make.exitCode() == 0;
}
