#include "WriteLog.h"

#include "Settings.h"

#include <QFile>

void WriteLog(QByteArray message)
{
    if (!ReadBoolSetting(QStringLiteral("ActivateLog"), false))
        return;
    QFile log(QStringLiteral("log.txt"));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    message.append('\n');
    log.write(message);
}

QByteArray LogText(const QString &text)
{
    return text.toLatin1();
}
