// The update sequence: manifest transfer with retries and server fail-over, unpacking, the
// scan on its worker thread, then every listed file in turn.
#include "window/MainWindow.h"

#include "BodyWriter.h"
#include "DecompressFile.h"
#include "DiskSpace.h"
#include "KeepAliveAccess.h"
#include "ProgressBarValue.h"
#include "TemporaryFolder.h"
#include "app/LocalPath.h"
#include "app/ManifestNames.h"
#include "app/Settings.h"
#include "app/WriteLog.h"
#include "manifest/FileUpdateRetriever.h"
#include "manifest/SafePath.h"
#include "manifest/ScanRecord.h"
#include "ui_MainWindow.h"

#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace {

constexpr qint64 ReplyBufferSize = 1 << 20;
// Files up to this size travel over the kept connections of this thread.
constexpr qint64 SmallBodyLimit = 256 * 1024;
// Bytes of body that count as a sign of life for the stall watch.
constexpr qint64 MinimumProgress = 1024;

// Log lines are written from Latin-1 text; this file is UTF-8.
void Log(const QString &line)
{
    WriteLog(LogText(line));
}

void LogRefusedPath(const QString &path)
{
    Log(QStringLiteral("Chemin refusé, hors du dossier du jeu : ") + path);
}

void ShowError(const QString &text)
{
    QMessageBox::critical(nullptr, QStringLiteral("Erreur"), text);
}

// Every segment is encoded on its own, so "#", "?", "%" and blanks in a name reach the server
// as part of that name; the slashes between segments stay.
QString EncodedPath(const QString &path)
{
    QStringList segments = path.split(QLatin1Char('/'));
    for (QString &segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return segments.join(QLatin1Char('/'));
}

// Seconds without a byte after which a transfer is given up; a stalled server must not hold
// the updater forever.
int TransferTimeoutMs()
{
    bool ok = false;
    const double seconds = ReadSetting(QStringLiteral("TransferTimeout"), 30).toDouble(&ok);
    if (!ok || seconds <= 0)
        return 30000;
    return qMax(1, qRound(qMin(seconds, 86400.0) * 1000));
}

} // namespace

void MainWindow::StartUpdateSequence()
{
    network = new KeepAliveAccess(this);
    stallTimer = new QTimer(this);
    stallTimer->setSingleShot(true);
    connect(stallTimer, &QTimer::timeout, this, &MainWindow::AbortStalledTransfer);

    servers = ServerList();
    speedInBytes = !ReadBoolSetting(QStringLiteral("SpeedInBits"), true);

    std::srand(static_cast<unsigned>(std::time(nullptr)));
    tryCount = 0;
    serverIndex = std::rand() % servers.size();
    firstServerIndex = serverIndex;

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
    if (stallTimer)
        stallTimer->stop();
    if (currentReply) {
        // Closing abandons the transfer: no slot may run for it any more, and the old file
        // stays as it was.
        disconnect(currentReply, nullptr, this, nullptr);
        disconnect(currentReply, nullptr, stallTimer, nullptr);
        currentReply->abort();
        delete currentReply;
        currentReply = nullptr;
    }
    bodyWriter.reset();
    if (retrieverThread) {
        retrieverThread->requestInterruption();
        retrieverThread->quit();
        retrieverThread->wait();
    }
    retriever.reset();
    retrieverThread.reset();
    SaveScanState();
    if (!temporaryFolder.isEmpty())
        RemoveTemporaryFolder(temporaryFolder);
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
        ShowError(QString::fromLatin1(error.what()));
    }
}

void MainWindow::LaunchUpdate()
{
    downloadError = false;
    const QString relativePath = ReadStringSetting(QStringLiteral("RelativePathMajFile"),
                                                   QStringLiteral("/update/updatefile.comp"));
    const QString url = servers.at(serverIndex) + relativePath;
    Log(QStringLiteral("Url du fichier de mise à jour : ") + url);
    if (url.isEmpty())
        throw std::runtime_error("Url non valide!");
    currentFile.relativePath = ManifestName;
    currentFile.key.clear();
    manifestUrl = url;
    Log(QStringLiteral("Lancement du téléchargement du fichier de mise à jour."));
    StartTransfer(url, LocalPath(pathToUpdate + ManifestName));
    bodyWriter->keepBytes();
    // No manifest is larger than the unpacking accepts; a server that sends more, maybe for
    // ever, is not sending one.
    connect(currentReply, &QNetworkReply::downloadProgress, this, [this](qint64 received) {
        if (received > ManifestSizeLimit && currentReply) {
            Log(QStringLiteral("Fichier de mise à jour trop grand, transfert abandonné."));
            currentReply->abort();
        }
    });
    connect(currentReply, &QNetworkReply::finished, this, &MainWindow::DownloadMajFileFinished);
}

// Issues the GET for the current item; its body streams into targetPath. The caller connects
// the finished notice.
void MainWindow::StartTransfer(const QString &url, const QString &targetPath, qint64 expectedSize)
{
    bodyWriter = std::make_unique<BodyWriter>(targetPath, temporaryFolder);
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    // The manifest's size only chooses the way the body travels: a wrong one costs time, no more.
    // Unknown (the manifest itself, the signature) and zero (a file of 2 GiB or more reads so)
    // count as large.
    if (expectedSize <= 0 || expectedSize > SmallBodyLimit)
        request.setAttribute(KeepAliveAccess::LargeBodyAttribute, true);
    currentReply = network->get(request);
    // The network thread stops reading ahead once this much waits for the body file, so
    // memory stays flat however large the file and however slow the disk.
    currentReply->setReadBufferSize(ReplyBufferSize);
    SetProgressBarValue(ui->progressBarFile, 0);
    transferTimer.start();

    connect(currentReply, &QNetworkReply::errorOccurred, this, &MainWindow::errorMessage);
    connect(currentReply, &QNetworkReply::downloadProgress, this, &MainWindow::progressionDownload);
    connect(currentReply, &QNetworkReply::readyRead, this, &MainWindow::StreamReplyBody);
    // The headers restart the watch, and so does every MinimumProgress bytes of body (or its
    // end). A trickle does not: a server that drips a byte at a time would otherwise hold the
    // updater for days.
    connect(currentReply, &QNetworkReply::metaDataChanged, stallTimer, qOverload<>(&QTimer::start));
    auto watched = std::make_shared<qint64>(0);
    connect(currentReply, &QNetworkReply::downloadProgress, stallTimer,
            [this, watched](qint64 received, qint64 total) {
                if (received - *watched >= MinimumProgress || received == total) {
                    *watched = received;
                    stallTimer->start();
                }
            });
    stallTimer->setInterval(TransferTimeoutMs());
    stallTimer->start();
}

void MainWindow::StreamReplyBody()
{
    if (!currentReply || !currentReply->isOpen() || !bodyWriter)
        return;
    bodyWriter->write(currentReply->readAll());
    // A body that can no longer be kept (disk full, read-only folder) is not worth waiting
    // for: the server may send it for ever. Aborting runs the finished slot at once; a
    // finished reply is left to the commit, which reports the failure.
    if (bodyWriter->writeFailed() && currentReply->isRunning()) {
        Log(QStringLiteral("Impossible d'écrire le fichier : ") + bodyWriter->targetPath());
        currentReply->abort();
    }
}

// Takes the finished reply out of the sequence: the watch stops and the last bytes reach the
// body file. Returns the reply for deferred deletion.
QNetworkReply *MainWindow::EndTransfer()
{
    stallTimer->stop();
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        reply = currentReply;
    if (reply == currentReply)
        StreamReplyBody();
    currentReply = nullptr;
    // A connection closed before the announced length is not always reported as an error;
    // a short body is a failed attempt all the same.
    if (!downloadError && reply && bodyWriter) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != bodyWriter->size())
            CountFailedAttempt();
    }
    return reply;
}

void MainWindow::AbortStalledTransfer()
{
    if (!currentReply)
        return;
    Log(QStringLiteral("Aucune donnée reçue depuis %1 s, transfert abandonné : %2")
            .arg(stallTimer->interval() / 1000.0)
            .arg(currentFile.relativePath));
    // Emits errorOccurred(OperationCanceledError), then finished: a failed attempt.
    currentReply->abort();
}

void MainWindow::errorMessage(QNetworkReply::NetworkError)
{
    CountFailedAttempt();
}

// One failed attempt of the current item, whatever failed: the transfer, the write or the
// check of its digest.
void MainWindow::CountFailedAttempt()
{
    tryCount += 1;
    downloadError = true;
    Log(QStringLiteral("Erreur de téléchargement du fichier (essai n %1) : %2")
            .arg(tryCount)
            .arg(currentFile.relativePath));
    if (tryCount >= maxTries) {
        serverIndex += 1;
        tryCount = 0;
        if (serverIndex >= servers.size())
            serverIndex = 0;
        if (serverIndex == firstServerIndex)
            allServersFailed = 1;
    }
}

// Keeps the body that has streamed to disk: the target is replaced only when every byte was
// written and the body matches the manifest's Key. A refusal is logged here; the caller
// counts it as a failed attempt.
bool MainWindow::SaveDownloadedFile(QNetworkReply *)
{
    if (!bodyWriter)
        return false;
    const BodyWriter::Outcome outcome = bodyWriter->commit(currentFile.key);
    const QString target = bodyWriter->targetPath();
    const FileStamp written = bodyWriter->writtenStamp();
    const QByteArray digest = bodyWriter->digestText();
    bodyWriter.reset();
    switch (outcome) {
    case BodyWriter::Outcome::Committed:
        // Game files only: the record exists from the scan on, after the manifest's transfer.
        RecordWrittenFile(currentFile.relativePath, written, digest);
        return true;
    case BodyWriter::Outcome::WriteFailed:
        Log(QStringLiteral("Impossible d'écrire le fichier : ") + target);
        return false;
    case BodyWriter::Outcome::DigestMismatch:
        Log(QStringLiteral("Le fichier reçu ne correspond pas à sa clé SHA-1 : ")
            + currentFile.relativePath);
        return false;
    }
    return false;
}

// Ends the transfer in flight, manifest, signature or game file alike: the body replaces the
// item's file when the transfer and the checks succeeded, and anything else is a failed
// attempt. *body receives what arrived when the writer kept it. True when stored.
bool MainWindow::FinishTransfer(QByteArray *body)
{
    QNetworkReply *reply = EndTransfer();
    const QByteArray kept = bodyWriter ? bodyWriter->keptBytes() : QByteArray();
    bool stored = false;
    if (!downloadError) {
        stored = SaveDownloadedFile(reply);
        if (!stored)
            CountFailedAttempt();
    }
    bodyWriter.reset();
    if (reply)
        reply->deleteLater();
    if (stored && body)
        *body = kept;
    return stored;
}

void MainWindow::DownloadMajFileFinished()
{
    if (!FinishTransfer(&manifestBytes)) {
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
        ShowError(tr("Impossible de télécharger le fichier de mise à jour!"));
        close();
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
    const QString packedPath = LocalPath(pathToUpdate + ManifestName);
    // An error page, another document or nothing would list no file and pass for a game that
    // is up to date: that server has no manifest to give.
    if (unpacked && !IsManifestDocument(manifest)) {
        Log(QStringLiteral("Le fichier de mise à jour reçu n'est pas un manifeste : ")
            + manifestUrl);
        QFile::remove(packedPath);
        CountFailedAttempt();
        RetryManifest();
        return;
    }
    if (!unpacked || !StoreUnpackedManifest(manifest)) {
        ShowError(tr("Impossible d'extraire le fichier de mise à jour!"));
        return;
    }
    QFile::remove(packedPath);
    tryCount = 0;
    firstServerIndex = serverIndex;
    StartManifestScan(manifest);
}

// Writes updatefile.xml through a file of its own that is renamed over it, so that whatever
// stood there (a link, a pipe) is replaced, never written through.
bool MainWindow::StoreUnpackedManifest(const QByteArray &manifest)
{
    BodyWriter writer(LocalPath(pathToUpdate + UnpackedManifestName), temporaryFolder);
    writer.write(manifest);
    return writer.commit(QString()) == BodyWriter::Outcome::Committed;
}

// The scan reads the bytes that were stored, from memory.
void MainWindow::StartManifestScan(const QByteArray &manifest)
{
    retriever = std::make_unique<FileUpdateRetriever>(ManifestDocument {manifest}, pathToUpdate);
    scanRecord = std::make_shared<ScanRecord>();
    retriever->KeepScanRecord(scanRecord, VerifyAllFilesRequested(),
                              ReadBoolSetting(QStringLiteral("RemoveObsoleteFiles"), true));
    retrieverThread = std::make_unique<QThread>();
    retriever->moveToThread(retrieverThread.get());
    RegisterSFileList();
    connect(retrieverThread.get(), &QThread::started, retriever.get(),
            &FileUpdateRetriever::GetListFilesToUpdate);
    connect(retriever.get(), &FileUpdateRetriever::refused, this, [](const QStringList &paths) {
        for (const QString &path : paths)
            LogRefusedPath(path);
    });
    connect(retriever.get(), &FileUpdateRetriever::finished, this,
            &MainWindow::onFilesToUpdateRetrieved);
    retrieverThread->start(QThread::InheritPriority);
}

void MainWindow::onFilesToUpdateRetrieved(QList<SFile> files)
{
    RemoveObsoleteFiles();
    // The scan leaves unsafe paths out already; a path that would still leave the game
    // directory is never requested nor written.
    filesToUpdate.clear();
    for (const SFile &file : files) {
        if (IsSafeRelativePath(file.relativePath, pathToUpdate))
            filesToUpdate.append(file);
        else
            LogRefusedPath(file.relativePath);
    }
    if (filesToUpdate.isEmpty()) {
        LaunchGame();
        return;
    }
    // An update that cannot fit would fail part-way and leave the game half updated: nothing
    // is fetched, nothing touched, and the game is not started.
    const DiskSpace space = UpdateDiskSpace(filesToUpdate, pathToUpdate, 1);
    if (!space.fits()) {
        Log(QStringLiteral("Espace disque insuffisant pour la mise à jour : %1 nécessaires, %2 "
                           "libres.")
                .arg(FrenchSizeText(space.needed), FrenchSizeText(space.available)));
        const auto sizeText = [](qint64 bytes) {
            const bool gibibytes = bytes >= DiskSpace::GiB;
            const QString value = QLocale().toString(
                double(bytes) / double(gibibytes ? DiskSpace::GiB : DiskSpace::MiB), 'f', 1);
            return gibibytes ? tr("%1 Gio").arg(value) : tr("%1 Mio").arg(value);
        };
        ShowError(tr("Espace disque insuffisant pour la mise à jour : %1 nécessaires, %2 libres.")
                      .arg(sizeText(space.needed), sizeText(space.available)));
        QFile::remove(LocalPath(pathToUpdate + UnpackedManifestName));
        close();
        return;
    }
    const int count = filesToUpdate.size();
    ui->Lb_currentFile->setText(tr("%n fichiers doivent être mis à jour", nullptr, count));
    ui->progressBarTotal->setRange(0, count);
    ui->progressBarTotal->setValue(0);
    ui->progressBarFile->show();
    ui->progressBarTotal->show();
    currentFile = filesToUpdate.takeFirst();
    ui->Lb_speed->show();
    DownloadCurrentFile();
}

void MainWindow::TakeNextFile()
{
    currentFile = filesToUpdate.takeFirst();
    tryCount = 0;
    DownloadCurrentFile();
}

void MainWindow::DownloadCurrentFile()
{
    downloadError = false;
    currentFile.relativePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString &path = currentFile.relativePath;
    const QString filesPath
        = ReadStringSetting(QStringLiteral("RelativePathFiles"), QStringLiteral("/update/files"));
    QString url = servers.at(serverIndex) + filesPath;
    if (!path.startsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    url += EncodedPath(path);
    StartTransfer(url, LocalPath(pathToUpdate + path), currentFile.size);
    ui->Lb_currentFile->setText(tr("Téléchargement du fichier") + QLatin1Char(' ') + path);
    connect(currentReply, &QNetworkReply::finished, this, &MainWindow::downloadFinished);
}

void MainWindow::downloadFinished()
{
    if (FinishTransfer()) {
        Log(QStringLiteral("Telechargement réussi du fichier : ") + currentFile.relativePath);
        firstServerIndex = serverIndex;
    }

    ui->progressBarTotal->setValue(ui->progressBarTotal->value() + 1);

    if (downloadError && allServersFailed == 0)
        DownloadCurrentFile();
    else if (!filesToUpdate.isEmpty())
        TakeNextFile(); // the next file, or the same one given up after every server failed
    else
        LaunchGame();
}
