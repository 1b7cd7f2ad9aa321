#pragma once

#include <QString>

// The highest manifest version that a game directory has accepted, kept in the file
// "updatefile.version" beside the game files: one line holding the version in decimal.
// A manifest signed with a lower version is refused there, so a mirror cannot bring back an
// older, genuinely signed manifest (and the old files it lists).

// pathToUpdate + "updatefile.version", ready for the file system.
QString AcceptedVersionPath(const QString &pathToUpdate);

// The stored version; 0 when the file is missing, unreadable or holds no number, so that any
// signed manifest is accepted the first time.
quint64 ReadAcceptedVersion(const QString &path);

// Replaces the stored version atomically: a crash or a full disk leaves the old file intact.
bool WriteAcceptedVersion(const QString &path, quint64 version);
