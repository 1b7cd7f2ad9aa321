#include "Settings.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QStringDecoder>
#include <QTemporaryFile>

#include <memory>
#include <optional>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <time.h>
#endif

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

// What the file system says of config.ini, enough to tell that the file is still the one whose
// bytes were read. An edit in place changes the change time, which no program can set back
// (unlike the modification time, which a copy or an archive may restore); a file put in its
// place by a rename has another inode. Only an edit within the same tick of the file system's
// clock can leave all of it as it was: Settled() rules that out.
struct FileIdentity {
#ifndef Q_OS_WIN
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified = {};
    timespec changed = {};

    bool operator==(const FileIdentity &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && SameTime(modified, other.modified) && SameTime(changed, other.changed);
    }
    static bool SameTime(const timespec &a, const timespec &b)
    {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    }
#else
    bool operator==(const FileIdentity &) const
    {
        return false;
    }
#endif
};

#ifndef Q_OS_WIN
FileIdentity IdentityOf(const struct stat &status)
{
    FileIdentity identity;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
#ifdef Q_OS_DARWIN
    identity.modified = status.st_mtimespec;
    identity.changed = status.st_ctimespec;
#else
    identity.modified = status.st_mtim;
    identity.changed = status.st_ctim;
#endif
    return identity;
}

std::optional<FileIdentity> IdentityOfHandle(int handle)
{
    struct stat status;
    if (handle < 0 || ::fstat(handle, &status) != 0)
        return std::nullopt;
    return IdentityOf(status);
}
#endif

// The file as it stands now; none when it cannot be told (no file, or a system whose times
// are not fine enough), and then the bytes are read.
std::optional<FileIdentity> CurrentIdentity()
{
#ifdef Q_OS_WIN
    return std::nullopt;
#else
    struct stat status;
    if (::stat("config.ini", &status) != 0) // settingsFileName, without a conversion per read
        return std::nullopt;
    return IdentityOf(status);
#endif
}

#ifndef Q_OS_WIN
// How far the change times of the file system that stamped `changed` may lie apart and still be
// equal, told from the stamp itself: whole seconds come from a clock of seconds or FAT's two,
// whole hundredths from exFAT's ten milliseconds; anything finer is a clock of nanoseconds
// read at the kernel's tick (at most 10 ms), with room to spare.
qint64 TickNs(const timespec &changed)
{
    constexpr qint64 ms = 1000 * 1000;
    if (changed.tv_nsec == 0)
        return 3000 * ms;
    if (changed.tv_nsec % (10 * ms) == 0)
        return 50 * ms;
    return 30 * ms;
}
#endif

// True when no later edit can leave the file's identity as it is: whatever writes the file, or
// even only sets its times, stamps a change time of its moment, and the file's one lies further
// in the past than a tick of the clock that stamped it, so any edit from now on stamps another.
// A file changed a moment ago, or stamped in the future by a clock ahead of this one, is read
// again at every setting until it is that old. The modification time plays no part here: a
// program may set it to anything.
bool Settled(const FileIdentity &identity)
{
#ifdef Q_OS_WIN
    Q_UNUSED(identity);
    return false;
#else
    timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0)
        return false;
    const auto ns = [](const timespec &time) {
        return qint64(time.tv_sec) * 1000 * 1000 * 1000 + time.tv_nsec;
    };
    return ns(now) - ns(identity.changed) > TickNs(identity.changed);
#endif
}

// The settings as last read, kept with the bytes they were read from. The updater reads a
// setting for every log line and every file; reading the bytes again and comparing them costs
// a fraction of parsing them, and any edit of the file shows in the next read.
//
// The bytes are parsed from a copy under a name of its own: Qt keeps what it has read of a file
// by name and reads it again only when its size or time stamp changed, which misses an edit of
// the same length within one tick of the file system's clock.
//
// Where the file system tells enough (FileIdentity), not even the bytes are read again while
// the file is provably the one read: see Settled().
struct ReadSettings {
    QMutex lock;
    QByteArray bytes; // empty for a missing file, which reads like an empty one
    std::unique_ptr<QTemporaryFile> copy;
    std::unique_ptr<QSettings> settings;
    QHash<QString, QVariant> values; // looked up in settings since they were parsed
    std::optional<FileIdentity> settled; // the file as it stood when bytes were last read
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
    current.values.clear();
}

// Reads the bytes afresh and parses them when they changed. The file's identity is taken
// before and after the bytes: only when both agree and the file is settled are the bytes
// known to be those of that identity.
void Refresh(ReadSettings &current)
{
    current.settled.reset();
    QFile file(settingsFileName);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly)) {
#ifndef Q_OS_WIN
        const std::optional<FileIdentity> before = IdentityOfHandle(file.handle());
        bytes = file.readAll();
        const std::optional<FileIdentity> after = IdentityOfHandle(file.handle());
        if (before && after && *before == *after && Settled(*after))
            current.settled = after;
#else
        bytes = file.readAll();
#endif
    }
    file.close();
    if (!current.settings || bytes != current.bytes)
        Parse(current, bytes);
}

} // namespace

void ForgetSettings()
{
    ReadSettings &current = Current();
    const QMutexLocker locker(&current.lock);
    current.settings.reset();
    current.copy.reset();
    current.bytes.clear();
    current.values.clear();
    current.settled.reset();
}

QVariant ReadSetting(const QString &key, const QVariant &defaultValue)
{
    ReadSettings &current = Current();
    QMutexLocker locker(&current.lock);
    if (!current.settled || !(CurrentIdentity() == current.settled))
        Refresh(current);
    auto found = current.values.find(key);
    if (found == current.values.end()) {
        // An absent key is kept as an invalid value (as is "@Invalid()", which reads alike).
        const QVariant value
            = current.settings->contains(key) ? current.settings->value(key) : QVariant();
        found = current.values.insert(key, value);
    }
    return found->isValid() ? *found : defaultValue;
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
