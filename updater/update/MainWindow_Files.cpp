// The game files of the update sequence: the list of the scan, downloaded in its order, up to
// ParallelTransfers files in flight (one by default: one request at a time), each with its
// own attempts and servers, then the game.
#include "window/MainWindow.h"

#include "DiskSpace.h"
#include "ProgressBarValue.h"
#include "SequenceItem.h"
#include "SequenceMessages.h"
#include "ServerUrl.h"
#include "TransferSettings.h"
#include "app/LocalPath.h"
#include "app/ManifestNames.h"
#include "app/Settings.h"
#include "app/WriteLog.h"
#include "manifest/FileUrlPath.h"
#include "manifest/SafePath.h"
#include "network/DescriptorBudget.h"
#include "network/Transport.h"
#include "ui_MainWindow.h"
#include "window/DeferredBarValue.h"

#include <QFile>
#include <QLocale>
#include <QMessageBox>

#include <limits>

namespace {

// A game file's body may run past the manifest's Size (only its Key judges it), but not
// without end: a mirror sending an endless body would otherwise fill the player's disk.
// Twice the size and a MiB leave room for a Size written by hand; no Size, no bound. A Size
// of 0 (an empty file) bounds the body to the MiB.
qint64 FileBodyLimit(const SFile &file)
{
    constexpr qint64 Margin = qint64(1) << 20;
    return file.sizeGiven && file.byteSize < (std::numeric_limits<qint64>::max() - Margin) / 2
        ? 2 * file.byteSize + Margin
        : -1;
}

// A file's commit (create, write, rename) mostly waits on the file system; a thread for each
// file in flight keeps those waits side by side (real game, eight in flight: 3.0-3.6 s with
// eight threads, 3.6-3.8 s with four). Beyond eight they only meet on the folders' locks.
constexpr int MaxWriterThreads = 8;
// Bytes received and not yet written, for all files in flight together; the writers hold as
// much again while they write it. One file of 1 GiB: 70 MiB peak with 16 MiB here.
constexpr qint64 WriterQueueBytes = 4 << 20;

// Files in flight and connections: what ParallelTransfers asks for, as far as the open
// descriptors allow. Room for every file in flight and a few kept connections more; nothing
// beyond, whatever a mirror's redirects ask for.
TransferBounds FileTransferBounds(bool bigFileUpdates)
{
    // A big file may hold its partial file, its old copy, the file rebuilt and its state.
    const int perFile = bigFileUpdates ? 4 : 1;
    const int wanted = ParallelTransfers();
    const TransferBounds bounds = BoundTransfers(wanted, perFile, DescriptorsForTransfers());
    if (bounds.files < wanted)
        Log(QStringLiteral("Transferts simultanés limités à %1 au lieu de %2 par la limite de "
                           "fichiers ouverts du système.")
                .arg(bounds.files)
                .arg(wanted));
    return bounds;
}

} // namespace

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
    bigFileUpdates = BigFileUpdates();
    const TransferBounds bounds = FileTransferBounds(bigFileUpdates);
    parallelTransfers = bounds.files;
    stallTimeoutMs = 0; // read again for the files
    // An update that cannot fit would fail part-way and leave the game half updated: nothing
    // is fetched, nothing touched, and the game is not started.
    const DiskSpace space
        = UpdateDiskSpace(filesToUpdate, pathToUpdate, parallelTransfers,
                          [this](const SFile &file) { return HeldByPartialFiles(file); });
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
        EndWithoutGame(ExitStatus::NoSpace);
        return;
    }
    const int count = filesToUpdate.size();
    ui->Lb_currentFile->setText(tr("%n fichiers doivent être mis à jour", nullptr, count));
    ui->progressBarTotal->setRange(0, count);
    ui->progressBarTotal->setValue(0);
    ui->progressBarFile->show();
    ui->progressBarTotal->show();
    transport->setConnectionLimits(bounds.connections, bounds.connectionsPerHost);
    // Several files in flight: their bodies are written, hashed and placed by a few threads
    // of their own, so that this thread only keeps the network and the window busy.
    if (parallelTransfers > 1)
        writerPool = std::make_unique<WriterPool>(qMin(parallelTransfers, MaxWriterThreads),
                                                  WriterQueueBytes);
    ui->Lb_speed->show();
    // With several files in flight the speed is that of all of them since the first started.
    allFilesReceived = 0;
    transferTimer.start();
    totalBytes = 0;
    endedBytes = 0;
    for (const SFile &file : filesToUpdate)
        totalBytes += qMax<qint64>(0, file.byteSize);
    TakeNextFiles();
    FollowTotalBytes();
}

// Starts files from the head of the list until ParallelTransfers are in flight. A file starts
// on the server where the last success was.
void MainWindow::TakeNextFiles()
{
    while (int(filesInFlight.size()) < parallelTransfers && !filesToUpdate.isEmpty()) {
        filesInFlight.push_back(std::make_unique<SequenceItem>());
        SequenceItem &item = *filesInFlight.back();
        item.currentFile = filesToUpdate.takeFirst();
        item.tryCount = 0;
        item.serverIndex = firstServerIndex;
        item.firstServerIndex = firstServerIndex;
        DownloadCurrentFile(item);
    }
}

void MainWindow::DownloadCurrentFile(SequenceItem &item)
{
    item.downloadError = false;
    item.currentFile.relativePath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString &path = item.currentFile.relativePath;
    // Read at every attempt, so an edit made while the files come counts from the next one
    // (the settings' reads are cached on the file's stamp: no parse per request).
    const QString filesPath
        = ReadStringSetting(QStringLiteral("RelativePathFiles"), QStringLiteral("/update/files"));
    const QString below = JoinFilesPath(filesPath, EncodedFilePath(path));
    const QString url = JoinServerPath(servers.at(item.serverIndex), below);
    if (IsBigFile(item)) {
        StartBigFile(item, url, LocalPath(pathToUpdate + path));
    } else {
        StartTransfer(item, url, LocalPath(pathToUpdate + path), FileBodyLimit(item.currentFile));
        connect(item.transfer.get(), &Transfer::finished, this,
                [this, &item] { downloadFinished(item); });
    }
    if (&item == filesInFlight.front().get())
        FollowOldestFile();
}

void MainWindow::downloadFinished(SequenceItem &item)
{
    if (item.queuedBody) {
        FinishQueuedTransfer(item, [this, &item](bool stored) { FileAttemptEnded(item, stored); });
        return;
    }
    FileAttemptEnded(item, FinishTransfer(item));
}

// The file's attempt has ended, its body in place or gone: the log line, the bars and the
// decision of what comes next.
void MainWindow::FileAttemptEnded(SequenceItem &item, bool stored)
{
    if (stored) {
        LogFileStored(item);
        firstServerIndex = item.serverIndex;
    }
    // Every finished transfer, failed attempts included; the bar stops at its maximum.
    totalBarValue->SetValue(qMin(totalBarValue->value() + 1, ui->progressBarTotal->maximum()));

    if (item.downloadError && allServersFailed == 0) {
        RetryFile(item); // again, maybe on the next server
        return;
    }
    // Done with the item, stored or given up (its old file stays as it was).
    if (item.downloadError) {
        givenUpFiles.append(item.currentFile.relativePath);
        // The box names the first files given up: of equal causes, the first one's.
        if (item.mostTellingCause.weight > givenUpCause.weight)
            givenUpCause = item.mostTellingCause;
    }
    // A file given up counts only with what it received, so the caption never shows it done.
    const qint64 size = qMax<qint64>(0, item.currentFile.byteSize);
    endedBytes += item.downloadError ? qBound<qint64>(0, item.bytesReceived, size) : size;
    const bool wasOldest = &item == filesInFlight.front().get();
    filesInFlight.remove_if([&item](const auto &inFlight) { return inFlight.get() == &item; });
    TakeNextFiles();
    FollowTotalBytes();
    if (wasOldest && !filesInFlight.empty())
        FollowOldestFile();
    if (!filesInFlight.empty())
        return;
    if (givenUpFiles.isEmpty())
        LaunchGame();
    else
        EndWithFilesGivenUp();
}

void MainWindow::LogFileStored(const SequenceItem &item)
{
    Log(QStringLiteral("Telechargement réussi du fichier : ") + item.currentFile.relativePath);
}

// With several files in flight, a server that refuses or drops a connection is often only full
// for a moment (many players at once): a file tried again on the same server waits a little
// first, longer at each attempt, so that its three attempts do not all fail within the same
// instant. The first attempt on the next server, and every retry of one file at a time, start
// at once.
void MainWindow::RetryFile(SequenceItem &item)
{
    constexpr int RetryPauseMs = 250;
    if (parallelTransfers == 1 || item.tryCount == 0) {
        DownloadCurrentFile(item);
        return;
    }
    if (!item.retryTimer) {
        item.retryTimer = std::make_unique<QTimer>();
        item.retryTimer->setSingleShot(true);
        connect(item.retryTimer.get(), &QTimer::timeout, this,
                [this, &item] { DownloadCurrentFile(item); });
    }
    item.retryTimer->start(RetryPauseMs * item.tryCount);
}

// The activity text and the file bar show the oldest file in flight.
void MainWindow::FollowOldestFile()
{
    const SequenceItem &oldest = *filesInFlight.front();
    ShowActivity(tr("Téléchargement du fichier") + QLatin1Char(' '),
                 oldest.currentFile.relativePath, RetryText(oldest));
    if (parallelTransfers > 1)
        ShowTransferProgress(oldest.bytesReceived, oldest.bytesTotal, allFilesReceived);
}

// Progress of any transfer of the sequence. One at a time, the bar and the speed are its own;
// with several files in flight the bar follows the oldest and the speed counts them all.
void MainWindow::TransferProgress(SequenceItem &item, qint64 received, qint64 total)
{
    allFilesReceived += received - item.bytesReceived;
    item.bytesReceived = received;
    item.bytesTotal = total;
    if (!filesInFlight.empty())
        FollowTotalBytes();
    if (filesInFlight.empty() || parallelTransfers == 1) {
        progressionDownload(received, total);
        return;
    }
    const SequenceItem &oldest = *filesInFlight.front();
    ShowTransferProgress(oldest.bytesReceived, oldest.bytesTotal, allFilesReceived);
}
