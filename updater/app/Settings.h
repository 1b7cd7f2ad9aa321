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

// The three built-in update servers, in their fixed order.
QStringList BuiltinServers();

// The configured servers followed by each built-in one that the list does not hold yet.
QStringList ServerList();
