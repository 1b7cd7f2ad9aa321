/*
 * Creates, stores and loads the key pair that signs manifests. The file keeps the public key and
 * the seed; reading derives the whole pair from the seed again and uses the stored public key only
 * as a cross-check. Reader and writer share the constants below, so changing one of them makes
 * existing key files unreadable.
 */
#include "SigningKey.h"

#include "signature/ManifestSignature.h"
#include "signature/PublicKeys.h"

#include <QFile>
#include <QFileInfo>

#include <sodium.h>

namespace {

const QByteArray KeyFileMagic = QByteArrayLiteral("zey.updater signing key 1");
const QByteArray PublicPrefix = QByteArrayLiteral("public: ");
const QByteArray SeedPrefix = QByteArrayLiteral("seed: ");

// A key file is three short lines; anything much longer is not one.
constexpr qint64 MaxKeyFileSize = 512;

} // namespace

bool GenerateSigningKey(SigningKey *key)
{
    if (!SodiumReady())
        return false;
    // Both arrays get their full size first, because libsodium writes through the raw pointers.
    key->publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    key->secretKey.resize(crypto_sign_SECRETKEYBYTES);
    return crypto_sign_keypair(reinterpret_cast<unsigned char *>(key->publicKey.data()),
                               reinterpret_cast<unsigned char *>(key->secretKey.data()))
        == 0;
}

bool WriteKeyFile(const QString &path, const SigningKey &key, QString *errorString)
{
    // The first 32 bytes of the 64-byte secret key are the seed. The rest can be derived from it
    // and is not stored.
    QByteArray text = KeyFileMagic + '\n' + PublicPrefix + key.publicKey.toBase64() + '\n'
        + SeedPrefix + key.secretKey.left(crypto_sign_SEEDBYTES).toBase64() + '\n';
    QFile file(path);
    // Created with owner-only permissions, never widened after the fact, and never over an
    // existing file.
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!opened) {
        *errorString = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
        sodium_memzero(text.data(), size_t(text.size()));
        return false;
    }
    // QFile buffers writes, so a full disk may show only at the flush; without it, a cut-off key
    // file could be reported as written.
    const bool written = file.write(text) == text.size() && file.flush();
    sodium_memzero(text.data(), size_t(text.size()));
    if (!written) {
        *errorString = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        // A partial file left behind would also block the next attempt, since an existing file is
        // never opened for writing.
        file.remove();
        return false;
    }
    return true;
}

bool ReadKeyFile(const QString &path, SigningKey *key, QString *errorString)
{
    if (!SodiumReady()) {
        *errorString = QStringLiteral("libsodium cannot be initialised");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *errorString = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
#ifdef Q_OS_UNIX
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
        | QFileDevice::ReadOther | QFileDevice::WriteOther;
    // One such bit is enough to refuse: mode 0640 fails through group read, while 0600 passes.
    if (file.permissions() & others) {
        *errorString = QStringLiteral("%1 is accessible to other users; it must be readable by "
                                      "its owner only (chmod 600)")
                           .arg(path);
        return false;
    }
#endif
    // The read is capped, so a wrong path to a huge file does not load it whole.
    QByteArray text = file.read(MaxKeyFileSize + 1);
    const QList<QByteArray> lines = text.split('\n');
    sodium_memzero(text.data(), size_t(text.size()));

    // Three LF-ended lines split into four pieces, the last one empty. A missing final LF, an
    // extra line or CRLF endings therefore fail.
    const bool layout = lines.size() == 4 && lines[0] == KeyFileMagic
        && lines[1].startsWith(PublicPrefix) && lines[2].startsWith(SeedPrefix)
        && lines[3].isEmpty();
    QByteArray seed;
    QByteArray publicKey;
    if (layout) {
        publicKey = DecodeBase64(lines[1].mid(PublicPrefix.size()), crypto_sign_PUBLICKEYBYTES);
        seed = DecodeBase64(lines[2].mid(SeedPrefix.size()), crypto_sign_SEEDBYTES);
    }
    // Covers a wrong layout as well as base64 that does not decode, since both leave an array
    // empty.
    if (publicKey.isEmpty() || seed.isEmpty()) {
        *errorString = QStringLiteral("%1 is not a zey.updater signing key file").arg(path);
        return false;
    }

    key->publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    key->secretKey.resize(crypto_sign_SECRETKEYBYTES);
    // The pair is written to key before the comparison below, so the caller may use it only when
    // true is returned.
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(key->publicKey.data()),
                             reinterpret_cast<unsigned char *>(key->secretKey.data()),
                             reinterpret_cast<const unsigned char *>(seed.constData()));
    sodium_memzero(seed.data(), size_t(seed.size()));
    if (key->publicKey != publicKey) {
        *errorString
            = QStringLiteral("%1 is damaged: its public key does not belong to its seed").arg(path);
        return false;
    }
    return true;
}

QString PublicKeyText(const QByteArray &publicKey)
{
    return QString::fromLatin1(publicKey.toBase64());
}
