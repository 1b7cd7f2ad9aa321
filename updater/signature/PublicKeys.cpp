#include "PublicKeys.h"

#include "app/Settings.h"

#include <sodium.h>

QByteArray KeyId(const QByteArray &publicKey)
{
    return publicKey.left(8).toHex();
}

QByteArray DecodeBase64(const QByteArray &text, qsizetype size)
{
    const QByteArray::FromBase64Result decoded
        = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Qt accepts missing padding and stray bits; only the one canonical spelling is taken.
    if (!decoded || decoded.decoded.size() != size || decoded.decoded.toBase64() != text)
        return {};
    return decoded.decoded;
}

QStringList ManifestPublicKeyTexts()
{
    return PublicKeyTexts(ReadSetting(QStringLiteral("ManifestPublicKey"), QString()));
}

QStringList PublicKeyTexts(const QVariant &setting)
{
    const QString joined = setting.userType() == QMetaType::QStringList
        ? setting.toStringList().join(QLatin1Char(','))
        : setting.toString();
    QStringList texts;
    for (const QString &part : joined.split(QLatin1Char(','))) {
        const QString text = part.trimmed();
        if (!text.isEmpty())
            texts.append(text);
    }
    return texts;
}

QList<QByteArray> DecodePublicKeys(const QStringList &texts)
{
    QList<QByteArray> keys;
    for (const QString &text : texts) {
        const QByteArray key = DecodeBase64(text.toLatin1(), crypto_sign_PUBLICKEYBYTES);
        if (!key.isEmpty())
            keys.append(key);
    }
    return keys;
}
