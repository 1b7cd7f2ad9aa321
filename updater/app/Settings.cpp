#include "Settings.h"

#include "app/BuiltinServers.h"

#include <QSettings>

QVariant ReadSetting(const QString &key, const QVariant &defaultValue)
{
    QSettings settings(QStringLiteral("config.ini"), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Config"));
    return settings.value(key, defaultValue);
}

bool ReadBoolSetting(const QString &key, bool defaultValue)
{
    return ReadSetting(key, defaultValue).toBool();
}

QString ReadStringSetting(const QString &key, const QString &defaultValue)
{
    // A value holding a comma reads as a list; join it back so that the text is kept.
    const QVariant value = ReadSetting(key, defaultValue);
    if (value.userType() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QStringList ReadListSetting(const QString &key, const QString &defaultValue)
{
    return ReadSetting(key, defaultValue).toStringList();
}

QStringList BuiltinServers()
{
    return {QStringLiteral(ZEY_BUILTIN_SERVER_1), QStringLiteral(ZEY_BUILTIN_SERVER_2),
            QStringLiteral(ZEY_BUILTIN_SERVER_3)};
}

QStringList ServerList()
{
    QStringList servers = ReadListSetting(QStringLiteral("ServerWhereDownload"), QString());
    for (const QString &builtin : BuiltinServers()) {
        if (!servers.contains(builtin, Qt::CaseSensitive))
            servers.append(builtin);
    }
    return servers;
}
