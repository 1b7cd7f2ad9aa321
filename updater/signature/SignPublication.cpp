/*
 * Chooses the version of a new publication and writes the signature file beside the manifest.
 * PublicationVersion derives the number from the previous signature file, so it must run before
 * WriteSignatureFile replaces that file. Both report failure by returning false with a message in
 * *errorString.
 */
#include "SignPublication.h"

#include "ManifestSignature.h"
#include "SigningKey.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>

bool PublicationVersion(const QString &previousSignaturePath, std::optional<quint64> requested,
                        const QDateTime &published, quint64 *version, QString *errorString)
{
    // With no previous file and no requested version the publication time gives the number; a time
    // before 1970 counts as 0, since a negative one would wrap to a huge quint64.
    if (!QFileInfo::exists(previousSignaturePath)) {
        *version = requested ? *requested : quint64(qMax<qint64>(0, published.toSecsSinceEpoch()));
        return true;
    }

    QFile file(previousSignaturePath);
    ManifestSignature previous;
    // Reading one byte past the limit lets the parser refuse an oversized file.
    if (!file.open(QIODevice::ReadOnly)
        || !ParseSignatureFile(file.read(MaxSignatureFileSize + 1), &previous)) {
        *errorString = QStringLiteral("cannot read the version of the previous signature %1; "
                                      "give one with --manifest-version")
                           .arg(previousSignaturePath);
        return false;
    }
    if (requested) {
        if (*requested < previous.version) {
            *errorString
                = QStringLiteral("--manifest-version %1 is lower than the version %2 already "
                                 "published; updaters would refuse it")
                      .arg(*requested)
                      .arg(previous.version);
            return false;
        }
        *version = *requested;
        return true;
    }
    // Adding one to the highest version would wrap to 0, which updaters would refuse as older.
    if (previous.version == std::numeric_limits<quint64>::max()) {
        *errorString = QStringLiteral("the previous signature %1 has the highest version there is")
                           .arg(previousSignaturePath);
        return false;
    }
    *version = previous.version + 1;
    return true;
}

bool WriteSignatureFile(const QString &manifestFile, const SigningKey &key, quint64 version,
                        const QDateTime &published, QString *errorString)
{
    QFile manifest(manifestFile);
    if (!manifest.open(QIODevice::ReadOnly)) {
        *errorString
            = QStringLiteral("cannot read %1: %2").arg(manifestFile, manifest.errorString());
        return false;
    }
    const QByteArray bytes = manifest.readAll();
    const QByteArray text = SignManifest(bytes, key, version, published);
    // The accepted version passed is the one being signed, so the replay test passes and the check
    // shows that the text parses and the secret key fits the public one.
    if (text.isEmpty()
        || CheckManifestSignature(bytes, text, {key.publicKey}, version) != SignatureCheck::Good) {
        *errorString = QStringLiteral("cannot sign %1").arg(manifestFile);
        return false;
    }
    const QString path = manifestFile + QStringLiteral(".sig");
    // QSaveFile replaces an existing signature only at commit, so a failed write leaves the old
    // one in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *errorString = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
