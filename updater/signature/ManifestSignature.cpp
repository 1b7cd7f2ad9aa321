/*
 * Parses the five-line signature file and decides whether a manifest's bytes are signed by a
 * configured key and recent enough to take. CheckManifestFile loads the manifest for
 * CheckManifestSignature, which filters the keys, parses the file, picks the key by its id,
 * rebuilds the signed message, verifies it, and then compares versions and digests. The first
 * failing step sets the result, so a later outcome implies that the earlier steps passed.
 */
#include "ManifestSignature.h"

#include "PublicKeys.h"

#include <QFile>
#include <QRegularExpression>

#include <sodium.h>

namespace {

const QByteArray Magic = QByteArrayLiteral("zey.updater manifest signature 1");
const QByteArray VersionPrefix = QByteArrayLiteral("version: ");
const QByteArray PublishedPrefix = QByteArrayLiteral("published: ");
const QByteArray KeyPrefix = QByteArrayLiteral("key: ");
const QByteArray SignaturePrefix = QByteArrayLiteral("signature: ");

const auto PublicationTimeFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");

// The check rebuilds these four lines from the parsed fields instead of cutting them out of the
// file. That gives the signed bytes back because the parsers accept one spelling per value: were
// "007" taken as a version, it would come back as "7" and the signature would fail.
QByteArray HeaderText(quint64 version, const QString &published, const QByteArray &keyId)
{
    return Magic + '\n' + VersionPrefix + QByteArray::number(version) + '\n' + PublishedPrefix
        + published.toLatin1() + '\n' + KeyPrefix + keyId + '\n';
}

// The value of a "name: value" line, or a null array when the line has another name.
QByteArray LineValue(const QByteArray &line, const QByteArray &prefix)
{
    if (!line.startsWith(prefix))
        return {};
    const QByteArray value = line.mid(prefix.size());
    return value.isEmpty() ? QByteArray() : value;
}

bool ParseVersion(const QByteArray &text, quint64 *version)
{
    // Up to 20 digits, the length of 18446744073709551615, the largest quint64;
    // 99999999999999999999 fits the pattern and is refused by the conversion. $ would also match
    // before a final LF, but the lines were split at LF and hold none.
    static const QRegularExpression canonical(QStringLiteral("^(0|[1-9][0-9]{0,19})$"));
    if (!canonical.match(QString::fromLatin1(text)).hasMatch())
        return false;
    bool ok = false;
    *version = text.toULongLong(&ok); // fails on overflow
    return ok;
}

bool ParsePublished(const QByteArray &text, QString *published)
{
    // Date and time apart, so that the text is read as UTC and never as local time.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4}-[0-9]{2}-[0-9]{2})T([0-9]{2}:[0-9]{2}:[0-9]{2})Z$"));
    const QString value = QString::fromLatin1(text);
    const QRegularExpressionMatch match = form.match(value);
    if (!match.hasMatch())
        return false;
    const QDate date = QDate::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(match.captured(2), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid()) // 30 February, 25:00...
        return false;
    *published = value;
    return true;
}

bool ParseKeyId(const QByteArray &text, QByteArray *keyId)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{16}$"));
    if (!hex.match(QString::fromLatin1(text)).hasMatch())
        return false;
    *keyId = text;
    return true;
}

} // namespace

bool SodiumReady()
{
    // A local static runs sodium_init once, even when several threads call. It returns 0 at first,
    // 1 when already initialised and -1 on failure, hence >= 0.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

QString PublicationTimeText(const QDateTime &time)
{
    // The format's Z is literal text, so the conversion must come first: 09:00:50 at UTC+2 becomes
    // 07:00:50Z.
    return time.toUTC().toString(PublicationTimeFormat);
}

QByteArray SignedMessage(quint64 version, const QString &published, const QByteArray &keyId,
                         const QByteArray &manifest)
{
    return HeaderText(version, published, keyId) + manifest;
}

bool ParseSignatureFile(const QByteArray &text, ManifestSignature *signature)
{
    if (text.size() > MaxSignatureFileSize || !text.endsWith('\n') || text.contains('\r'))
        return false;
    // Only the last LF is cut before the split: left in, it would add an empty sixth item. An
    // extra blank line at the end still adds one, and the count refuses it.
    const QList<QByteArray> lines = text.left(text.size() - 1).split('\n');
    if (lines.size() != 5 || lines[0] != Magic)
        return false;

    ManifestSignature parsed;
    if (!ParseVersion(LineValue(lines[1], VersionPrefix), &parsed.version)
        || !ParsePublished(LineValue(lines[2], PublishedPrefix), &parsed.published)
        || !ParseKeyId(LineValue(lines[3], KeyPrefix), &parsed.keyId))
        return false;
    parsed.signature = DecodeBase64(LineValue(lines[4], SignaturePrefix), crypto_sign_BYTES);
    if (parsed.signature.isEmpty())
        return false;
    *signature = parsed;
    return true;
}

SignatureCheck CheckManifestSignature(const QByteArray &manifest, const QByteArray &signatureFile,
                                      const QList<QByteArray> &publicKeys, quint64 acceptedVersion,
                                      ManifestSignature *signature,
                                      const QByteArray &acceptedDigest)
{
    // The verify call takes a bare pointer and reads 32 bytes from it, so a shorter key must not
    // reach it.
    QList<QByteArray> usable;
    for (const QByteArray &key : publicKeys) {
        if (key.size() == crypto_sign_PUBLICKEYBYTES)
            usable.append(key);
    }
    if (usable.isEmpty() || !SodiumReady())
        return SignatureCheck::NoPublicKey;

    ManifestSignature parsed;
    if (!ParseSignatureFile(signatureFile, &parsed))
        return SignatureCheck::Malformed;
    // Set before the verification, so a caller can show the version and key id of a refused file;
    // until the signature holds they are unproven claims.
    if (signature)
        *signature = parsed;

    // The id only selects a key; the proof is the verification below. The pointer leads into
    // usable, which must not change from here on.
    const QByteArray *publicKey = nullptr;
    for (const QByteArray &key : usable) {
        if (KeyId(key) == parsed.keyId) {
            publicKey = &key;
            break;
        }
    }
    if (!publicKey)
        return SignatureCheck::UnknownKey;

    const QByteArray message
        = SignedMessage(parsed.version, parsed.published, parsed.keyId, manifest);
    if (crypto_sign_verify_detached(
            reinterpret_cast<const unsigned char *>(parsed.signature.constData()),
            reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()),
            reinterpret_cast<const unsigned char *>(publicKey->constData()))
        != 0)
        return SignatureCheck::BadSignature;

    // Stored before the version checks, so Replayed and Swapped results carry a digest too.
    const QByteArray digest = SignedMessageDigest(message);
    if (signature)
        signature->signedDigest = digest;
    // Checked only once the signature holds: an unsigned version number means nothing.
    if (parsed.version < acceptedVersion)
        return SignatureCheck::Replayed;
    // With version 7 accepted, 6 was refused above, 7 passes with the same or an unknown digest,
    // and 8 passes whatever its digest.
    if (parsed.version == acceptedVersion && !acceptedDigest.isEmpty() && digest != acceptedDigest)
        return SignatureCheck::Swapped;
    return SignatureCheck::Good;
}

QByteArray SignedMessageDigest(const QByteArray &message)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(message.constData()),
                       static_cast<unsigned long long>(message.size()));
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}

SignatureCheck CheckManifestFile(const QString &manifestPath, const QByteArray &signatureFile,
                                 const QList<QByteArray> &publicKeys, quint64 acceptedVersion,
                                 qint64 maxManifestSize, ManifestSignature *signature)
{
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxManifestSize)
        return SignatureCheck::Unreadable;
    // One byte past the limit is asked for, so a file that grew after the size test is refused,
    // not cut short and checked.
    const QByteArray manifest = file.read(maxManifestSize + 1);
    if (manifest.size() > maxManifestSize || file.error() != QFileDevice::NoError)
        return SignatureCheck::Unreadable;
    return CheckManifestSignature(manifest, signatureFile, publicKeys, acceptedVersion, signature);
}

QString SignatureCheckText(SignatureCheck check)
{
    // No default label, so a compiler can warn when a new outcome has no text; the empty string
    // after the switch is for values outside the enum.
    switch (check) {
    case SignatureCheck::Good:
        return QStringLiteral("signature valide");
    case SignatureCheck::NoPublicKey:
        return QStringLiteral("aucune clé publique valide dans ManifestPublicKey");
    case SignatureCheck::Malformed:
        return QStringLiteral("fichier de signature mal formé");
    case SignatureCheck::UnknownKey:
        return QStringLiteral("signé par une clé inconnue");
    case SignatureCheck::BadSignature:
        return QStringLiteral("signature invalide");
    case SignatureCheck::Swapped:
        return QStringLiteral("même version que la version déjà acceptée, pour un autre fichier");
    case SignatureCheck::Replayed:
        return QStringLiteral("version plus ancienne que la version déjà acceptée");
    case SignatureCheck::Unreadable:
        return QStringLiteral("fichier de mise à jour illisible ou trop grand");
    }
    return {};
}
