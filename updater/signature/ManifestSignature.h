#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The detached signature of updatefile.comp, published beside it as updatefile.comp.sig.
//
// The file is ASCII text of exactly five lines, each ended by one LF, at most
// MaxSignatureFileSize bytes, nothing before or after:
//
//     zey.updater manifest signature 1
//     version: 1767164450
//     published: 2026-12-31T07:00:50Z
//     key: 3f2a9c0d1e4b5a67
//     signature: <88 characters of standard base64: the 64-byte Ed25519 signature>
//
// - version: decimal, 0 to 2^64-1, no sign and no leading zero. Each publication gets a higher
//   one; an updater refuses a manifest whose version is lower than the highest it has
//   accepted in its game directory (AcceptedVersion.h), so an old manifest cannot be replayed.
// - published: the publication time, UTC, to the second. Shown in the log; not checked.
// - key: the first 8 bytes of the signer's public key in lowercase hexadecimal. It names the key
//   to check against when two are configured during a change of key.
// - signature: Ed25519 (crypto_sign_detached) over the first four lines exactly as written
//   above, LF included, followed directly by the exact bytes of updatefile.comp. The first
//   line separates this use of the key from any other, and the version, time and key id are
//   signed with the bytes, so none of them can be swapped or altered without the key.
//
// Parsing is strict: any other layout, an unknown line, a CR, a non-canonical number, time or
// base64 text makes the whole file malformed.
struct ManifestSignature {
    quint64 version = 0;
    QString published;
    QByteArray keyId;
    QByteArray signature;
    // Set by the check once the signature holds: the SHA-256 (hexadecimal) of the signed
    // message. Two manifests signed with one version differ in it, so an updater that keeps it
    // beside the accepted version takes that version again only for the same bytes.
    QByteArray signedDigest;
};

constexpr qint64 MaxSignatureFileSize = 1024;

// The outcome of checking a manifest against its signature file, in the order of the checks.
enum class SignatureCheck {
    Good,
    Unreadable, // the downloaded manifest cannot be read back, or is too large
    NoPublicKey, // no configured key decodes to an Ed25519 public key
    Malformed, // the signature file does not follow the format above
    UnknownKey, // signed by a key that the configuration does not name
    BadSignature, // the signature does not hold for these bytes
    Replayed, // a valid signature, but older than the version already accepted
    Swapped, // a valid signature of the version already accepted, but for other signed bytes
};

// Initialises libsodium once; false when it cannot be used (then nothing verifies).
bool SodiumReady();

// The ISO 8601 UTC form written in the published line.
QString PublicationTimeText(const QDateTime &time);

// The message that the signature covers.
QByteArray SignedMessage(quint64 version, const QString &published, const QByteArray &keyId,
                         const QByteArray &manifest);

// Reads a signature file; false when it is malformed.
bool ParseSignatureFile(const QByteArray &text, ManifestSignature *signature);

// Checks the manifest bytes against the signature file with the configured public keys
// (32 bytes each; entries of another size are ignored) and the highest version accepted so
// far. The parsed file is stored in *signature when it is well formed. acceptedDigest is the
// signedDigest of the accepted version's manifest: the same version is taken again only with
// that digest; when it is unknown (empty), the same version passes.
SignatureCheck CheckManifestSignature(const QByteArray &manifest, const QByteArray &signatureFile,
                                      const QList<QByteArray> &publicKeys, quint64 acceptedVersion,
                                      ManifestSignature *signature = nullptr,
                                      const QByteArray &acceptedDigest = QByteArray());

// The SHA-256 of a signed message, in lower-case hexadecimal.
QByteArray SignedMessageDigest(const QByteArray &message);

// The same for the manifest as stored on disk. A file that cannot be read, or that holds more
// than maxManifestSize bytes, is never taken as signed.
SignatureCheck CheckManifestFile(const QString &manifestPath, const QByteArray &signatureFile,
                                 const QList<QByteArray> &publicKeys, quint64 acceptedVersion,
                                 qint64 maxManifestSize, ManifestSignature *signature = nullptr);

// The reason for a refusal, in French, for the activity log.
QString SignatureCheckText(SignatureCheck check);
