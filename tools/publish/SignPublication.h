#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

class MirrorLayout;
struct SigningKey;

// What the publishing tool does to sign a publication.

// The text of updatefile.comp.sig for these manifest bytes; empty if signing failed.
QByteArray SignManifest(const QByteArray &manifest, const SigningKey &key, quint64 version,
                        const QDateTime &published);

// The version that a new publication signs, so that versions only grow from one publication to
// the next. manifestFile is the updatefile.comp that the publication replaces; its signature
// lies beside it as manifestFile + ".sig" and may not exist.
//
// The previous version counts only when its signature holds for the manifest beside it with
// this key: a version planted in MIRROR_DIR (the highest there is, say) must not decide the
// next one.
// - Without a requested version: one more than the previous version or the publication time in
//   seconds since 1970, whichever is higher (the time alone when there is no previous
//   signature), so that an older signature put back cannot lower it. A previous signature that does
//   not hold stops publishing.
// - With one: that version, provided it is higher than the previous one (updaters that took the
//   previous publication refuse a lower version, and an equal one for other bytes). A previous
//   signature that does not hold is then ignored.
// False with a message when no version can be settled.
bool PublicationVersion(const MirrorLayout &layout, const SigningKey &key,
                        std::optional<quint64> requested, const QDateTime &published,
                        quint64 *version, QString *errorString);

// The text of updatefile.comp.sig for these manifest bytes, checked against the key's public
// key; empty with a message when signing failed.
QByteArray SignatureFileFor(const QByteArray &manifest, const SigningKey &key, quint64 version,
                            const QDateTime &published, QString *errorString);
