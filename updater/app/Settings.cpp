#include "Settings.h"

#include "app/BuiltinServers.h"

#include <QFile>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>

namespace {

const QString settingsFileName = QStringLiteral("config.ini");

// Qt reads INI files as UTF-8 only. A config.ini saved in the Windows ANSI code page holds
// Latin-1 bytes that UTF-8 would turn into replacement characters; the updater has always read
// those as Latin-1, so such a file is read through a UTF-8 copy of it.
bool ReadLatin1Ini(QIODevice &device, QSettings::SettingsMap &map)
{
    QTemporaryFile copy;
    if (!copy.open())
        return false;
    copy.write(QString::fromLatin1(device.readAll()).toUtf8());
    copy.close();
    const QSettings settings(copy.fileName(), QSettings::IniFormat);
    for (const QString &key : settings.allKeys())
        map.insert(key, settings.value(key));
    return true;
}

bool WriteNothing(QIODevice &, const QSettings::SettingsMap &)
{
    return false; // config.ini is never written
}

QSettings::Format SettingsFormat()
{
    QFile file(settingsFileName);
    if (!file.open(QIODevice::ReadOnly))
        return QSettings::IniFormat;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(file.readAll()); // decodes on conversion only
    if (!utf8.hasError() || decoded.isNull())
        return QSettings::IniFormat;
    static const QSettings::Format latin1Ini
        = QSettings::registerFormat(QStringLiteral("ini"), ReadLatin1Ini, WriteNothing);
    return latin1Ini;
}

} // namespace

QVariant ReadSetting(const QString &key, const QVariant &defaultValue)
{
    QSettings settings(settingsFileName, SettingsFormat());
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
