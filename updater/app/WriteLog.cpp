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
    // One '?' for every character outside Latin-1, also for those beyond the 16-bit range
    // that a plain toLatin1() would turn into two.
    QByteArray latin1;
    latin1.reserve(text.size());
    for (const char32_t character : text.toUcs4())
        latin1.append(character <= 0xFF ? char(character) : '?');
    return latin1;
}
