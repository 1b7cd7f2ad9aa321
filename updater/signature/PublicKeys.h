#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The Ed25519 public keys that an updater trusts, as config.ini names them (ManifestPublicKey,
// app/Settings.h): the standard base64 text of the 32-byte key.

// The id written in a signature file: the first 8 bytes of the public key in hexadecimal.
QByteArray KeyId(const QByteArray &publicKey);

// The bytes of canonical standard base64 text that encodes exactly `size` bytes; empty for any
// other text.
QByteArray DecodeBase64(const QByteArray &text, qsizetype size);

// The 32-byte keys among the texts; texts that are no public key are left out.
QList<QByteArray> DecodePublicKeys(const QStringList &texts);
