#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

struct SigningKey;

// What the publishing tool does to sign a publication.

// The version that a new publication signs, so that versions only grow from one publication to
// the next. previousSignaturePath is the updatefile.comp.sig that the publication replaces; it
// may not exist.
// - Without a requested version: one more than the previous file's version, or the publication
//   time in seconds since 1970 when there is no previous file.
// - With one: that version, provided it is not lower than the previous one (updaters that took
//   the previous publication would refuse it).
// False with a message when the previous file cannot be read or the requested version is too
// low.
bool PublicationVersion(const QString &previousSignaturePath, std::optional<quint64> requested,
                        const QDateTime &published, quint64 *version, QString *errorString);

// Signs the manifest file and writes its signature beside it, as manifestFile + ".sig"
// (atomically). The signature is checked against the key's public key before it is written.
bool WriteSignatureFile(const QString &manifestFile, const SigningKey &key, quint64 version,
                        const QDateTime &published, QString *errorString);
