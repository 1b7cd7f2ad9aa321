/*
 * Turns configured base64 texts into raw Ed25519 keys and names a key by a short id.
 */
#include "PublicKeys.h"

#include <sodium.h>

QByteArray KeyId(const QByteArray &publicKey)
{
    return publicKey.left(8).toHex();
}

QByteArray DecodeBase64(const QByteArray &text, qsizetype size)
{
    // "QQ" decodes to one byte but encodes back as "QQ==", so the comparison refuses it.
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Qt accepts missing padding and stray bits; only the one canonical spelling is taken.
    if (!decoded || decoded.decoded.size() != size || decoded.decoded.toBase64() != text)
        return {};
    return decoded.decoded;
}

QList<QByteArray> DecodePublicKeys(const QStringList &texts)
{
    QList<QByteArray> keys;
    for (const QString &text : texts) {
        const QByteArray key = DecodeBase64(text.toLatin1(), crypto_sign_PUBLICKEYBYTES);
        // A refused text comes back empty and is skipped, so the list may end up empty.
        if (!key.isEmpty())
            keys.append(key);
    }
    return keys;
}
