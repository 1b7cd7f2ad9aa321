#include "Settings.h"

#include "app/BuiltinServers.h"

#include <QFile>
#include <QMutex>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <memory>

namespace {

const QString settingsFileName = QStringLiteral("config.ini");

// Qt reads INI files as UTF-8 only. A config.ini saved in the Windows ANSI code page holds
// Latin-1 bytes that UTF-8 would turn into replacement characters; such a file is read as
// Latin-1.
QByteArray Utf8Text(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(bytes); // decodes on conversion only
    if (!utf8.hasError() || decoded.isNull())
        return bytes;
    return QString::fromLatin1(bytes).toUtf8();
}

// The settings as last read, kept with the bytes they were read from. The updater reads a
// setting for every log line and every file; reading the bytes again and comparing them costs
// a fraction of parsing them, and any edit of the file shows in the next read.
//
// The bytes are parsed from a copy under a name of its own: Qt keeps what it has read of a file
// by name and reads it again only when its size or time stamp changed, which misses an edit of
// the same length within one tick of the file system's clock.
struct ReadSettings {
    QMutex lock;
    QByteArray bytes; // empty for a missing file, which reads like an empty one
    std::unique_ptr<QTemporaryFile> copy;
    std::unique_ptr<QSettings> settings;
};

ReadSettings &Current()
{
    static ReadSettings current;
    return current;
}

void Parse(ReadSettings &current, const QByteArray &bytes)
{
    current.settings.reset();
    current.copy = std::make_unique<QTemporaryFile>();
    const bool copied = current.copy->open() && current.copy->write(Utf8Text(bytes)) >= 0;
    current.copy->close();
    // Without a copy, the file itself, as Qt reads it.
    current.settings = std::make_unique<QSettings>(
        copied ? current.copy->fileName() : settingsFileName, QSettings::IniFormat);
    current.settings->beginGroup(QStringLiteral("Config"));
    current.settings->childKeys(); // reads the copy now
    current.bytes = bytes;
}

} // namespace

QVariant ReadSetting(const QString &key, const QVariant &defaultValue)
{
    QFile file(settingsFileName);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    file.close();

    ReadSettings &current = Current();
    QMutexLocker locker(&current.lock);
    if (!current.settings || bytes != current.bytes)
        Parse(current, bytes);
    return current.settings->value(key, defaultValue);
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

QStringList ManifestPublicKeyTexts()
{
    QStringList keys = PublicKeyTexts(ReadSetting(QStringLiteral("ManifestPublicKey"), QString()));
    for (const QString &builtin : BuiltinPublicKeyTexts()) {
        if (!keys.contains(builtin))
            keys.append(builtin);
    }
    return keys;
}

QStringList PublicKeyTexts(const QVariant &setting)
{
    const QString joined = setting.userType() == QMetaType::QStringList
        ? setting.toStringList().join(QLatin1Char(','))
        : setting.toString();
    QStringList texts;
    for (const QString &part : joined.split(QLatin1Char(','))) {
        const QString text = part.trimmed();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}
