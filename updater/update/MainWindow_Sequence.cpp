// The update sequence: manifest transfer with retries and server fail-over, unpacking, and the
// scan on its worker thread; the files follow in MainWindow_Files.cpp.
#include "window/MainWindow.h"

#include "BodyWriter.h"
#include "DecompressFile.h"
#include "SequenceItem.h"
#include "SequenceMessages.h"
#include "ServerUrl.h"
#include "TemporaryFolder.h"
#include "WriterPool.h"
#include "app/LocalPath.h"
#include "app/ManifestNames.h"
#include "app/Settings.h"
#include "app/WriteLog.h"
#include "manifest/FileUpdateRetriever.h"
#include "manifest/SafePath.h"
#include "manifest/ScanRecord.h"
#include "manifest/ScanRelease.h"
#include "manifest/StateLoad.h"
#include "network/DescriptorBudget.h"
#include "network/Transport.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QScopeGuard>
#include <QThread>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>

void MainWindow::StartUpdateSequence()
{
    transport = std::make_unique<Transport>();
    // One request at a time until the files: a few kept connections are plenty.
    const TransferBounds bounds = BoundTransfers(1, 1, DescriptorsForTransfers());
    transport->setConnectionLimits(bounds.connections, bounds.connectionsPerHost);

    servers = ServerList();
    speedInBytes = !ReadBoolSetting(QStringLiteral("SpeedInBits"), true);

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    manifestItem.tryCount = 0;
    manifestItem.serverIndex = std::rand() % servers.size();
    manifestItem.firstServerIndex = manifestItem.serverIndex;
    firstServerIndex = manifestItem.serverIndex;

    const QString path = ReadStringSetting(QStringLiteral("PathToUpdate"), QString());
    Log(QStringLiteral("PathToUpdate : ") + path);
    pathToUpdate = path;
    if (!pathToUpdate.isEmpty() && !pathToUpdate.endsWith(QLatin1Char('\\')))
        pathToUpdate += QLatin1Char('\\');
    // Made with the first body; what a killed run left goes now.
    temporaryFolder = TemporaryFolderPath(pathToUpdate);
    RemoveTemporaryFolder(temporaryFolder);

    ui->progressBarFile->hide();
    ui->progressBarTotal->hide();
    ui->progressBarFile->setValue(0);
    ui->progressBarTotal->setValue(0);

    WriteLog("Lancement du processus");
    TryLaunchUpdate();
}

void MainWindow::StopUpdateSequence()
{
    // Closing abandons every transfer: no notice comes for them any more, and each old file
    // stays as it was. The writers stop first, so no body is placed after this; a body that a
    // writer placed before its notice could come is told and recorded as any stored file, so
    // the log and the folder's state never miss a file that was replaced.
    if (writerPool) {
        writerPool->stopAll();
        for (const std::unique_ptr<SequenceItem> &item : filesInFlight) {
            const std::optional<BodyWriter::Ending> ending
                = item->queuedBody ? item->queuedBody->unreported() : std::nullopt;
            if (ending && ending->outcome == BodyWriter::Outcome::Committed
                && SaveDownloadedFile(*item, *ending))
                LogFileStored(*item);
        }
    }
    filesInFlight.clear();
    manifestItem.transfer.reset();
    manifestItem.bodyWriter.reset();
    if (retrieverThread) {
        retrieverThread->requestInterruption();
        retrieverThread->quit();
        retrieverThread->wait();
    }
    retriever.reset();
    retrieverThread.reset();
    stateLoad.reset();
    SaveScanState();
    if (!temporaryFolder.isEmpty())
        RemoveTemporaryFolder(temporaryFolder);
    // The unpacked manifest is the run's own: a run that did not end leaves none behind.
    QFile::remove(LocalPath(pathToUpdate + UnpackedManifestName));
}

// LaunchUpdate reports an empty manifest URL by throwing; the retry from the finished slot
// comes here too, so the exception never crosses Qt's signal machinery.
void MainWindow::TryLaunchUpdate()
{
    try {
        LaunchUpdate();
    } catch (const std::exception &error) {
        WriteLog("--------Erreur-----------");
        WriteLog(error.what());
        WriteLog("--------Fin Erreur-----------");
        exitStatus = ExitStatus::NoManifest;
        ShowError(QString::fromLatin1(error.what()));
    }
}

void MainWindow::LaunchUpdate()
{
    manifestItem.downloadError = false;
    const QString relativePath = ReadStringSetting(QStringLiteral("RelativePathMajFile"),
                                                   QStringLiteral("/update/updatefile.comp"));
    const QString url = JoinServerPath(servers.at(manifestItem.serverIndex), relativePath);
    Log(QStringLiteral("Url du fichier de mise à jour : ") + url);
    if (url.isEmpty())
        throw std::runtime_error("Url non valide!");
    manifestItem.currentFile.relativePath = ManifestName;
    manifestItem.currentFile.key.clear();
    manifestUrl = url;
    // The first attempt shows the text the window opened with.
    const QString retry = RetryText(manifestItem);
    if (!retry.isEmpty())
        ShowActivity(tr("Récupération du fichier de mise a jour"), QString(), retry);
    Log(QStringLiteral("Lancement du téléchargement du fichier de mise à jour."));
    // No manifest is larger than the unpacking accepts; a server that sends more, maybe for
    // ever, is not sending one.
    StartTransfer(manifestItem, url, LocalPath(pathToUpdate + ManifestName), ManifestSizeLimit);
    manifestItem.bodyWriter->keepBytes();
    if (!stateLoad)
        stateLoad = std::make_unique<StateLoad>(pathToUpdate);
    connect(manifestItem.transfer.get(), &Transfer::finished, this,
            &MainWindow::DownloadMajFileFinished);
}

void MainWindow::DownloadMajFileFinished()
{
    if (!FinishTransfer(manifestItem, &manifestBytes)) {
        // Another server would not make the game folder writable.
        if (lastFailureWasWrite) {
            EndWithRefusedWrite(writeRefusal,
                                manifestItem.mostTellingCause.noSpace
                                    ? ExitStatus::NoSpace
                                    : ExitStatus::FolderNotWritable);
            return;
        }
        RetryManifest();
        return;
    }

    Log(QStringLiteral("Fichier de mise à jour téléchargé avec succès."));
    // With public keys configured, nothing is unpacked before the signature holds.
    manifestKeys = ManifestPublicKeyTexts();
    if (!manifestKeys.isEmpty()) {
        DownloadManifestSignature();
        return;
    }
    Log(QStringLiteral("Fichier de mise à jour non authentifié (aucune clé publique configurée)."));
    UnpackManifest();
}

// After a failed manifest attempt: the next attempt, or the end when every server has failed.
void MainWindow::RetryManifest()
{
    if (allServersFailed == 0) {
        TryLaunchUpdate();
    } else {
        ShowError(tr("Impossible de télécharger le fichier de mise à jour!"),
                  manifestItem.mostTellingCause.shown);
        EndWithoutGame(ExitStatus::NoManifest);
    }
}

// Unpacks the manifest bytes as received, never the stored file, which anyone with access to
// the game folder could have changed since.
void MainWindow::UnpackManifest()
{
    ui->Lb_currentFile->setText(tr("Vérification des fichiers à mettre à jour"));
    ui->Lb_speed->hide();

    Log(QStringLiteral("Décompression du fichier de maj"));
    QByteArray manifest;
    const bool unpacked = DecompressBytes(manifestBytes, &manifest);
    manifestBytes.clear();
    const auto forgetSignature = qScopeGuard([this] {
        signatureHeld = false;
        signedDigest.clear();
    });
    const QString packedPath = LocalPath(pathToUpdate + ManifestName);
    // An error page, another document or nothing would list no file and pass for a game that
    // is up to date: that server has no manifest to give.
    if (unpacked && !IsManifestDocument(manifest)) {
        Log(QStringLiteral("Le fichier de mise à jour reçu n'est pas un manifeste : ")
            + manifestUrl);
        QFile::remove(packedPath);
        NoteFailureCause(MakeFailureCause(
            FailureCause::Weight::Answer,
            QT_TRANSLATE_NOOP("MainWindow",
                              "Le fichier reçu n'est pas un fichier de mise à jour.")));
        CountFailedAttempt(manifestItem);
        RetryManifest();
        return;
    }
    if (!unpacked) {
        exitStatus = ExitStatus::ManifestNotUsable;
        ShowError(tr("Impossible d'extraire le fichier de mise à jour!"),
                  tr("Le fichier reçu est endommagé."));
        return;
    }
    // The scan reads the bytes in memory, not the stored file: it begins while they are
    // stored, and its result is released only once they are.
    StartManifestScan(manifest);
    QString refusal;
    if (!StoreUnpackedManifest(manifest, &refusal)) {
        scanRelease->Give(false);
        retrieverThread->requestInterruption(); // its result will never be used
        const QString path = LocalPath(pathToUpdate + UnpackedManifestName);
        Log(QStringLiteral("Impossible d'écrire le fichier : ") + path);
        EndWithRefusedWrite(WriteRefusalDetail(path, refusal), WriteRefusalStatus(refusal));
        return;
    }
    RecordAcceptedManifest();
    QFile::remove(packedPath);
    manifestItem.tryCount = 0;
    firstServerIndex = manifestItem.serverIndex;
    scanRelease->Give(true);
}

// The game folder refused one of the manifest's files: another server would not make it
// writable.
void MainWindow::EndWithRefusedWrite(const QString &detail, ExitStatus status)
{
    ShowError(tr("Impossible d'écrire dans le dossier du jeu!"), detail);
    EndWithoutGame(status);
}

// Writes updatefile.xml through a file of its own that is renamed over it, so that whatever
// stood there (a link, a pipe) is replaced, never written through.
bool MainWindow::StoreUnpackedManifest(const QByteArray &manifest, QString *refusal)
{
    BodyWriter writer(LocalPath(pathToUpdate + UnpackedManifestName), temporaryFolder);
    writer.write(manifest);
    if (writer.commit(QString()) == BodyWriter::Outcome::Committed)
        return true;
    *refusal = writer.errorString();
    return false;
}

// The scan reads the bytes that were stored, from memory.
void MainWindow::StartManifestScan(const QByteArray &manifest)
{
    retriever = std::make_unique<FileUpdateRetriever>(ManifestDocument {manifest}, pathToUpdate);
    scanRecord = std::make_shared<ScanRecord>();
    retriever->KeepScanRecord(scanRecord, VerifyAllFilesRequested(),
                              ReadBoolSetting(QStringLiteral("RemoveObsoleteFiles"), true));
    retriever->UseStateLoad(std::move(stateLoad));
    scanRelease = std::make_shared<ScanRelease>();
    retriever->HoldResultFor(scanRelease);
    retrieverThread = std::make_unique<QThread>();
    retriever->moveToThread(retrieverThread.get());
    RegisterSFileList();
    connect(retrieverThread.get(), &QThread::started, retriever.get(),
            &FileUpdateRetriever::GetListFilesToUpdate);
    connect(retriever.get(), &FileUpdateRetriever::refused, this, &LogRefusedPaths);
    connect(retriever.get(), &FileUpdateRetriever::finished, this,
            &MainWindow::onFilesToUpdateRetrieved);
    retrieverThread->start(QThread::InheritPriority);
}
