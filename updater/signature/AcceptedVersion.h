#pragma once

#include <QByteArray>
#include <QString>

// The highest manifest version that a game directory has accepted, kept in the file
// "updatefile.version" beside the game files. A manifest signed with a lower version is
// refused there, so a mirror cannot bring back an older, genuinely signed manifest (and the
// old files it lists); one signed with the same version is taken again only for the same
// signed bytes, so two manifests signed with one version cannot be swapped.
//
// The file is ASCII text: the version in decimal on the first line, then a line
// "signed: <SHA-256 of the signed message, 64 hex digits>". A file of the first line alone
// (written before the digest was kept) reads with an unknown digest.
struct AcceptedManifest {
    quint64 version = 0;
    QByteArray signedDigest; // lower-case hexadecimal; empty when unknown
};

// pathToUpdate + "updatefile.version", ready for the file system.
QString AcceptedVersionPath(const QString &pathToUpdate);

// The stored version and digest, the file opened once and not through a link; version 0 when
// the file is missing, unreadable or holds no number, so that any signed manifest is
// accepted the first time.
AcceptedManifest ReadAcceptedManifest(const QString &path);
quint64 ReadAcceptedVersion(const QString &path);

// Replaces the stored file through a new file in the updater's temporary folder, renamed over
// it: a crash or a full disk leaves the old file intact, and a link at its name is replaced,
// never written through.
bool WriteAcceptedManifest(const QString &path, const AcceptedManifest &accepted,
                           const QString &temporaryFolder);
