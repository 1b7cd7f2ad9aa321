#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// An Ed25519 key pair for signing manifests.
//
// The operator keeps it in a key file of three LF-ended ASCII lines, readable by its owner
// only (mode 0600):
//
//     zey.updater signing key 1
//     public: <44 characters of standard base64: the 32-byte public key>
//     seed: <44 characters of standard base64: the 32-byte secret seed>
//
// The public line is the value that the updater's config.ini takes as ManifestPublicKey.
struct SigningKey {
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes, libsodium's form: the seed followed by the public key
};

// A fresh random key pair; false if libsodium cannot be used.
bool GenerateSigningKey(SigningKey *key);

// Creates the key file, owner-only from the start; refuses to replace an existing file so that
// a published key is never lost by mistake.
bool WriteKeyFile(const QString &path, const SigningKey &key, QString *errorString);

// Reads a key file; refuses one that other users may read or write (on systems with POSIX
// permissions) and one whose public key does not belong to its seed.
bool ReadKeyFile(const QString &path, SigningKey *key, QString *errorString);

// The base64 text of a public key, as config.ini takes it.
QString PublicKeyText(const QByteArray &publicKey);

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
