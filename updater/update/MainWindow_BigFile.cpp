// Big game files: an attempt that rebuilds the file from its old copy and its block map, or
// goes on from what an earlier attempt or run received. The attempt counts, logs and moves
// from server to server like any other.
#include "window/MainWindow.h"

#include "FailureCause.h"
#include "ProgressBarValue.h"
#include "SequenceItem.h"
#include "SequenceMessages.h"
#include "ServerUrl.h"
#include "TemporaryFolder.h"
#include "TransferSettings.h"
#include "app/WriteLog.h"
#include "fetch/PartialFile.h"
#include "manifest/FileStamp.h"
#include "ui_MainWindow.h"

#include <QUrl>

namespace {

// Above this size an attempt that ends early keeps what it received.
constexpr qint64 BigFileSize = 1 << 20;

bool TravelsAsBigFile(bool bigFileUpdates, const SFile &file)
{
    return bigFileUpdates && file.byteSize > BigFileSize && BodyWriter::IsDigestKey(file.key);
}

} // namespace

bool MainWindow::IsBigFile(const SequenceItem &item) const
{
    return TravelsAsBigFile(bigFileUpdates, item.currentFile) && !item.sizeDisagrees;
}

qint64 MainWindow::HeldByPartialFiles(const SFile &file) const
{
    if (!TravelsAsBigFile(bigFileUpdates, file))
        return 0;
    QString path = file.relativePath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/')); // as the download names it
    return PartialFile::HeldBytes(ResumeFolderPath(temporaryFolder), path, file.key, file.byteSize);
}

void MainWindow::StartBigFile(SequenceItem &item, const QString &url, const QString &targetPath)
{
    FileFetch::Job job;
    job.url = QUrl(url, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
    job.key = item.currentFile.key;
    job.size = item.currentFile.byteSize;
    job.relativePath = item.currentFile.relativePath;
    job.targetPath = targetPath;
    job.resumeFolder = ResumeFolderPath(temporaryFolder);
    job.stallTimeoutMs = TransferTimeoutMs();
    job.connectTimeoutMs = ConnectTimeoutMs();
    // With several transfers allowed, a very big file comes in ranges from this server and
    // the next ones, in the order the item would try them.
    if (parallelTransfers > 1) {
        job.ranges = qMin(4, parallelTransfers);
        // The path below the server, from its first slash on however the server ends.
        const QString base = servers.at(item.serverIndex);
        const QString rest = url.mid(base.size() - (base.endsWith(QLatin1Char('/')) ? 1 : 0));
        const int rangeServers = item.rangesFromOneServer ? 1 : int(servers.size());
        for (int i = 0; i < rangeServers; ++i) {
            const QString server = servers.at((item.serverIndex + i) % servers.size());
            job.rangeUrls << QUrl(JoinServerPath(server, rest), QUrl::TolerantMode)
                                 .toString(QUrl::FullyEncoded);
        }
    }
    item.bytesReceived = 0;
    item.bytesTotal = job.size;
    item.bigFile = std::make_unique<FileFetch>(*transport, job);
    connect(
        item.bigFile.get(), &FileFetch::progress, this,
        [this, &item](qint64 inPlace, qint64 total) { TransferProgress(item, inPlace, total); });
    connect(item.bigFile.get(), &FileFetch::finished, this,
            [this, &item] { downloadFinished(item); });
    if (parallelTransfers == 1) {
        SetProgressBarValue(ui->progressBarFile, 0);
        transferTimer.start();
    }
    item.bigFile->start();
}

// Ends the big file's attempt: stored when the new file matched its Key and replaced the old
// one, a failed attempt otherwise (what the transfer received stays for the next one).
bool MainWindow::FinishBigFile(SequenceItem &item)
{
    // This runs from the attempt's own finished notice: it goes once the notice is over.
    FileFetch *fetch = item.bigFile.release();
    fetch->deleteLater();
    const QString &path = item.currentFile.relativePath;
    item.rangesFromOneServer = item.rangesFromOneServer || fetch->mixedRangesFailedKey();
    switch (fetch->outcome()) {
    case FileFetch::Outcome::Committed:
        item.downloadError = false;
        RecordWrittenFile(path, StampOfPath(fetch->targetPath()),
                          item.currentFile.key.toUpper().toLatin1());
        return true;
    case FileFetch::Outcome::TransferFailed:
        item.sizeDisagrees = fetch->transferFailure() == TransferResult::Failure::TooLarge;
        lastFailedTransfer = TransferResult();
        lastFailedTransfer.failure = fetch->transferFailure();
        NoteFailureCause(
            TransferFailureCause(lastFailedTransfer, stallTimeoutMs, connectTimeoutMs));
        if (fetch->transferFailure() == TransferResult::Failure::Stalled)
            Log(QStringLiteral("Aucune donnée reçue depuis %1 s, transfert abandonné : %2")
                    .arg(LogSeconds(TransferTimeoutMs()))
                    .arg(path));
        break;
    case FileFetch::Outcome::WriteFailed:
        Log(QStringLiteral("Impossible d'écrire le fichier : ") + fetch->targetPath());
        NoteWriteFailure(fetch->targetPath(), fetch->failureText());
        break;
    case FileFetch::Outcome::DigestMismatch:
        Log(QStringLiteral("Le fichier reçu ne correspond pas à sa clé SHA-1 : ") + path);
        NoteFailureCause(DigestMismatchCause(path));
        break;
    case FileFetch::Outcome::Running:
        break;
    }
    CountFailedAttempt(item);
    return false;
}
