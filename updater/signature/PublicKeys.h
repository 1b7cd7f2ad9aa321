#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// The Ed25519 public keys that an updater trusts, as config.ini names them: the standard
// base64 text of the 32-byte key, one or two separated by commas during a change of key.

// The id written in a signature file: the first 8 bytes of the public key in hexadecimal.
QByteArray KeyId(const QByteArray &publicKey);

// The bytes of canonical standard base64 text that encodes exactly `size` bytes; empty for any
// other text.
QByteArray DecodeBase64(const QByteArray &text, qsizetype size);

// The keys named by ManifestPublicKey in config.ini (read afresh): one, or two during a change
// of key, separated by commas. Qt's INI format hands a value holding a comma over as a list;
// both forms are taken. Empty when the setting is absent or blank.
QStringList ManifestPublicKeyTexts();

// The same split for a setting value as QSettings returns it.
QStringList PublicKeyTexts(const QVariant &setting);

// The 32-byte keys among the texts; texts that are no public key are left out.
QList<QByteArray> DecodePublicKeys(const QStringList &texts);
