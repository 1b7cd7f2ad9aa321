// The signature of the manifest: with ManifestPublicKey set, each manifest attempt also fetches
// manifest URL + ".sig" from the same server, and the manifest is unpacked only once that
// signature holds. A signature that is missing or refused fails the attempt like a transfer
// error, so the sequence tries again and moves on to the next server.
#include "window/MainWindow.h"

#include "BodyWriter.h"
#include "DecompressFile.h"
#include "SequenceItem.h"
#include "SequenceMessages.h"
#include "app/LocalPath.h"
#include "app/ManifestNames.h"
#include "app/WriteLog.h"
#include "signature/AcceptedVersion.h"
#include "signature/ManifestSignature.h"
#include "signature/PublicKeys.h"

#include <QFile>

namespace {

const QString SignatureName = QStringLiteral("updatefile.comp.sig");

} // namespace

void MainWindow::DownloadManifestSignature()
{
    manifestItem.downloadError = false;
    manifestItem.currentFile.relativePath = SignatureName;
    manifestItem.currentFile.key.clear();
    const QString url = manifestUrl + QStringLiteral(".sig");
    Log(QStringLiteral("Téléchargement de la signature du fichier de mise à jour : ") + url);
    // A signature is a few hundred bytes; a server that sends more is not sending one.
    StartTransfer(manifestItem, url, LocalPath(pathToUpdate + SignatureName), MaxSignatureFileSize);
    manifestItem.bodyWriter->keepBytes();
    connect(manifestItem.transfer.get(), &Transfer::finished, this,
            &MainWindow::ManifestSignatureFinished);
}

void MainWindow::ManifestSignatureFinished()
{
    QByteArray signatureFile;
    const bool received = FinishTransfer(manifestItem, &signatureFile);
    QFile::remove(LocalPath(pathToUpdate + SignatureName)); // the bytes in memory are checked

    const QString url = manifestUrl + QStringLiteral(".sig");
    const QString manifestPath = LocalPath(pathToUpdate + ManifestName);
    if (!received) {
        Log(QStringLiteral("Signature du fichier de mise à jour non reçue : ") + url);
        QFile::remove(manifestPath); // never kept unchecked
        RetryManifest();
        return;
    }

    const QString versionPath = AcceptedVersionPath(pathToUpdate);
    const AcceptedManifest accepted = ReadAcceptedManifest(versionPath);
    ManifestSignature signature;
    const SignatureCheck check
        = CheckManifestSignature(manifestBytes, signatureFile, DecodePublicKeys(manifestKeys),
                                 accepted.version, &signature, accepted.signedDigest);
    if (check != SignatureCheck::Good) {
        Log(QStringLiteral("Signature du fichier de mise à jour refusée (%1) : %2")
                .arg(SignatureCheckText(check), url));
        NoteFailureCause(MakeFailureCause(
            FailureCause::Weight::Answer,
            QT_TRANSLATE_NOOP("MainWindow", "Signature du fichier de mise à jour refusée (%1)."),
            SignatureCheckText(check)));
        CountFailedAttempt(manifestItem);
        QFile::remove(manifestPath);
        RetryManifest();
        return;
    }

    Log(QStringLiteral("Fichier de mise à jour authentifié (version %1, publiée le %2).")
            .arg(signature.version)
            .arg(signature.published));
    signatureHeld = true;
    signedVersion = signature.version;
    signedDigest = signature.signedDigest;
    UnpackManifest();
}

void MainWindow::RecordAcceptedManifest()
{
    if (!signatureHeld)
        return; // no signature was asked for
    const QString versionPath = AcceptedVersionPath(pathToUpdate);
    if (!WriteAcceptedManifest(versionPath, {signedVersion, signedDigest}, temporaryFolder))
        Log(QStringLiteral("Impossible d'écrire le fichier : ") + versionPath);
}
