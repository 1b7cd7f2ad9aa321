/*
 * Signs manifests and settles the version number that goes into each signature. PublicationVersion
 * reads the signature and manifest already in the mirror, lets the old version count only if that
 * signature holds for this key, and then picks the next number. SignatureFileFor signs with that
 * number and checks its own result before handing it out. The signed message and the signature
 * file are built from the same header, so the two must stay in step.
 */
#include "SignPublication.h"

#include "MirrorFolder.h"
#include "MirrorLayout.h"
#include "PlainFile.h"
#include "SigningKey.h"

#include "signature/ManifestSignature.h"
#include "signature/PublicKeys.h"
#include "update/DecompressFile.h"

#include <sodium.h>

#include <limits>

namespace {

// Why the previous signature gives no version to build on; empty when it holds.
QString PreviousSignatureProblem(int folder, const QString &manifestName,
                                 const QByteArray &signatureText, const SigningKey &key,
                                 quint64 *previousVersion)
{
    QByteArray manifest;
    QString readError;
    if (ReadPlainFileAt(folder, manifestName, ManifestSizeLimit, &manifest, &readError)
        != PlainFileRead::Read)
        return QStringLiteral("has no readable manifest beside it");
    ManifestSignature previous;
    // This key is the only one accepted: after a change of key, the old signature no longer
    // supplies a version and the operator has to name one.
    switch (CheckManifestSignature(manifest, signatureText, {key.publicKey}, 0, &previous)) {
    case SignatureCheck::Good:
        *previousVersion = previous.version;
        return {};
    case SignatureCheck::Malformed:
        return QStringLiteral("is not a signature file");
    case SignatureCheck::UnknownKey:
        return QStringLiteral("was made with another key");
    case SignatureCheck::BadSignature:
        return QStringLiteral("does not hold for the manifest beside it");
    case SignatureCheck::Unreadable:
    case SignatureCheck::NoPublicKey:
    case SignatureCheck::Replayed:
    case SignatureCheck::Swapped:
        break;
    }
    return QStringLiteral("cannot be checked");
}

// The text of updatefile.comp.sig: the header lines that the signature covers, then the
// signature itself.
QByteArray SignatureFileText(quint64 version, const QString &published, const QByteArray &keyId,
                             const QByteArray &signature)
{
    // With an empty manifest, SignedMessage yields just the header lines, so they cannot drift
    // from what was signed.
    return SignedMessage(version, published, keyId, QByteArray()) + QByteArrayLiteral("signature: ")
        + signature.toBase64() + '\n';
}

// Picks a version strictly above the previous one. With 7 published, a request for 7 fails and one
// for 8 or 20 is taken as it is. Without a request, previous 2000 and now 1500 give 2001, while
// previous 2000 and now 3000 give 3000.
bool NextVersion(quint64 previous, std::optional<quint64> requested, quint64 now, quint64 *version,
                 QString *errorString)
{
    if (requested) {
        if (*requested <= previous) {
            *errorString = QStringLiteral("--manifest-version %1 is not higher than the version "
                                          "%2 already published; updaters that took that one "
                                          "would refuse it")
                               .arg(*requested)
                               .arg(previous);
            return false;
        }
        *version = *requested;
        return true;
    }
    // Adding one here would wrap around to 0.
    if (previous == std::numeric_limits<quint64>::max()) {
        *errorString = QStringLiteral("the previous signature has the highest version there is");
        return false;
    }
    // Never below the time either: an older genuine signature put back in MIRROR_DIR must not
    // take the version back to one that players have passed already.
    *version = qMax(previous + 1, now);
    return true;
}

} // namespace

QByteArray SignManifest(const QByteArray &manifest, const SigningKey &key, quint64 version,
                        const QDateTime &published)
{
    // libsodium reads the secret key through a bare pointer and cannot check its length, so a key
    // of another size has to be turned away first.
    if (!SodiumReady() || key.secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    // This one text goes into both the signed message and the file; a second conversion that
    // differed would make the signature fail.
    const QString publishedText = PublicationTimeText(published);
    const QByteArray keyId = KeyId(key.publicKey);
    const QByteArray message = SignedMessage(version, publishedText, keyId, manifest);
    // Sized beforehand because libsodium writes into the buffer directly. The length output is not
    // needed, as the size is fixed.
    QByteArray signature(crypto_sign_BYTES, '\0');
    if (crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(message.constData()),
                             size_t(message.size()),
                             reinterpret_cast<const unsigned char *>(key.secretKey.constData()))
        != 0)
        return {};
    return SignatureFileText(version, publishedText, keyId, signature);
}

bool PublicationVersion(const MirrorLayout &layout, const SigningKey &key,
                        std::optional<quint64> requested, const QDateTime &published,
                        quint64 *version, QString *errorString)
{
    const QString signatureFile = layout.manifestFile() + QStringLiteral(".sig");
    QString problem;
    FileHandle folder;
    FolderReach reach = FolderReach::Missing;
    const FileHandle mirror = OpenMirrorDir(layout.mirrorDir(), false, &problem);
    if (mirror.isOpen())
        reach = ReachFolder(mirror.get(), layout.mirrorDir(), layout.manifestFolderParts(), false,
                            &folder, &problem);
    QByteArray signatureText;
    // A refused folder counts as unusable and not as missing. Otherwise something planted on the
    // way would look like a first publication and skip the check of the previous version.
    PlainFileRead read
        = reach == FolderReach::Refused ? PlainFileRead::Unusable : PlainFileRead::Missing;
    if (reach == FolderReach::Opened)
        read = ReadPlainFileAt(folder.get(), layout.manifestName() + QStringLiteral(".sig"),
                               MaxSignatureFileSize, &signatureText, &problem);
    // A time before 1970 is negative and would turn into a huge unsigned version, so it becomes 0.
    const quint64 now = quint64(qMax<qint64>(0, published.toSecsSinceEpoch()));
    switch (read) {
    case PlainFileRead::Missing:
        *version = requested ? *requested : now;
        // With no previous signature there is nothing to compare with, and a requested version is
        // accepted whatever its value.
        return true;
    case PlainFileRead::Unusable:
        break;
    case PlainFileRead::Read: {
        quint64 previous = 0;
        problem = PreviousSignatureProblem(folder.get(), layout.manifestName(), signatureText, key,
                                           &previous);
        // Returns even on failure: a requested version that is too low must not reach the code
        // below, which accepts requests without comparing.
        if (problem.isEmpty())
            return NextVersion(previous, requested, now, version, errorString);
        break;
    }
    }
    // Reached when the previous signature is unusable or does not hold. The operator's number is
    // then taken unchecked, and without one publishing stops.
    if (requested) {
        *version = *requested;
        return true;
    }
    *errorString = QStringLiteral("the previous signature %1 %2, so its version cannot be "
                                  "trusted; give the version with --manifest-version, higher "
                                  "than any that players may have accepted")
                       .arg(signatureFile, problem);
    return false;
}

QByteArray SignatureFileFor(const QByteArray &manifest, const SigningKey &key, quint64 version,
                            const QDateTime &published, QString *errorString)
{
    const QByteArray text = SignManifest(manifest, key, version, published);
    // The fresh text goes through the manifest check with the public half of the key, so a key
    // pair whose halves do not match is caught before the signature is published.
    if (text.isEmpty()
        || CheckManifestSignature(manifest, text, {key.publicKey}, version)
            != SignatureCheck::Good) {
        *errorString = QStringLiteral("the manifest cannot be signed");
        return {};
    }
    return text;
}
