#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// Access to config.ini. Every read opens the file afresh, so an edit made while the updater
// runs is seen by the next read; the file is never written.
QVariant ReadSetting(const QString &key, const QVariant &defaultValue);
bool ReadBoolSetting(const QString &key, bool defaultValue);
QString ReadStringSetting(const QString &key, const QString &defaultValue);
QStringList ReadListSetting(const QString &key, const QString &defaultValue);

// Drops what the reads keep of config.ini, the private copy they parse among it: for a process
// that ends without running the destructors of its statics. A later read starts afresh.
void ForgetSettings();

// The three built-in update servers, in their fixed order.
QStringList BuiltinServers();

// The configured servers followed by each built-in one that the list does not hold yet.
QStringList ServerList();

// The public keys that the manifest must be signed with: those of ManifestPublicKey in
// config.ini (read afresh; one, or two during a change of key, separated by commas), followed
// by each built-in one (ZEY_BUILTIN_PUBLIC_KEYS) that the setting does not name. Empty when
// neither names any: the manifest is then taken unsigned.
QStringList ManifestPublicKeyTexts();

// The keys compiled into the updater, in their order; usually none.
QStringList BuiltinPublicKeyTexts();

// The key texts of a setting value as QSettings returns it: Qt's INI format hands a value
// holding a comma over as a list; both forms are taken, blanks around each key dropped.
QStringList PublicKeyTexts(const QVariant &setting);
