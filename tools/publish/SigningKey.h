#pragma once

#include <QByteArray>
#include <QString>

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
