// The transfers of the update sequence on the transport: one attempt of one item, its body
// streamed through the SHA-1 into a BodyWriter, and the count of failed attempts that moves
// the item from server to server.
#include "window/MainWindow.h"

#include "FailureCause.h"
#include "ProgressBarValue.h"
#include "SequenceItem.h"
#include "SequenceMessages.h"
#include "TransferSettings.h"
#include "app/LocalPath.h"
#include "app/ManifestNames.h"
#include "app/WriteLog.h"
#include "network/Transport.h"
#include "ui_MainWindow.h"

#include <QDir>
#include <QUrl>

// Issues the GET for the item's current attempt; its body streams into targetPath. A body
// longer than maxBodySize (when not negative) fails the attempt.
void MainWindow::StartTransfer(SequenceItem &item, const QString &url, const QString &targetPath,
                               qint64 maxBodySize)
{
    item.targetPath = targetPath;
    item.bytesReceived = 0;
    item.bytesTotal = -1;
    TransferRequest request;
    // The text is read in the URL parser's tolerant mode: blanks and other characters
    // that a URL cannot hold are encoded, escapes already there are kept.
    request.url = QUrl(url, QUrl::TolerantMode).toString(QUrl::FullyEncoded);
    request.maxBodySize = maxBodySize;
    // Read for every manifest attempt and once for all the files: reading config.ini for each
    // file's request would cost more than the request itself.
    if (&item == &manifestItem || stallTimeoutMs <= 0) {
        stallTimeoutMs = TransferTimeoutMs();
        connectTimeoutMs = ConnectTimeoutMs();
    }
    request.stallTimeoutMs = stallTimeoutMs;
    request.connectTimeoutMs = connectTimeoutMs;
    // A body that can no longer be kept (disk full, read-only folder) is not worth waiting for:
    // the server may send it for ever.
    BodySink sink;
    if (writerPool && &item != &manifestItem) {
        item.queuedBody = writerPool->open(targetPath, temporaryFolder);
        WriterPool::Body *body = item.queuedBody.get();
        sink = [body](const char *data, qint64 size) { return body->write(data, size); };
    } else {
        item.bodyWriter = std::make_unique<BodyWriter>(targetPath, temporaryFolder);
        BodyWriter *writer = item.bodyWriter.get();
        sink = [writer](const char *data, qint64 size) {
            writer->write(QByteArray::fromRawData(data, qsizetype(size)));
            return !writer->writeFailed();
        };
    }
    item.transfer = transport->get(request, std::move(sink));
    connect(
        item.transfer.get(), &Transfer::progress, this,
        [this, &item](qint64 received, qint64 total) { TransferProgress(item, received, total); });
    // One transfer at a time: the bar and the speed start again with every request.
    if (parallelTransfers == 1) {
        SetProgressBarValue(ui->progressBarFile, 0);
        transferTimer.start();
    }
}

// Ends the item's attempt: the body replaces the item's file when the transfer and the checks
// succeeded, anything else is a failed attempt. *body receives what arrived when the writer
// kept it. True when stored.
bool MainWindow::FinishTransfer(SequenceItem &item, QByteArray *body)
{
    if (item.bigFile)
        return FinishBigFile(item);
    const BodyWriter::Ending ending
        = item.bodyWriter->end(item.transfer->result().ok(), item.currentFile.key);
    if (body && ending.outcome == BodyWriter::Outcome::Committed)
        *body = item.bodyWriter->keptBytes();
    item.bodyWriter.reset();
    return JudgeTransfer(item, ending);
}

// The same for a body of the writer pool: `then` gets the judgement once the body has been
// committed or removed, from the event loop.
void MainWindow::FinishQueuedTransfer(SequenceItem &item, std::function<void(bool stored)> then)
{
    item.queuedBody->end(item.transfer->result().ok(), item.currentFile.key,
                         [this, &item, then](const BodyWriter::Ending &ending) {
                             item.queuedBody.reset();
                             then(JudgeTransfer(item, ending));
                         });
}

// The attempt's outcome from the transfer's result and what became of its body.
bool MainWindow::JudgeTransfer(SequenceItem &item, const BodyWriter::Ending &ending)
{
    // This runs from the transfer's own finished notice or later: it goes once that is over.
    Transfer *transfer = item.transfer.release();
    transfer->deleteLater();
    const TransferResult result = transfer->result();
    item.downloadError = !result.ok();
    if (item.downloadError) {
        lastFailedTransfer = result;
        NoteFailureCause(TransferFailureCause(result, stallTimeoutMs, connectTimeoutMs));
        if (result.failure == TransferResult::Failure::WriteFailed)
            NoteWriteFailure(item.targetPath, ending.errorString);
        LogFailedTransfer(item, *transfer);
    } else if (!SaveDownloadedFile(item, ending)) {
        item.downloadError = true;
    }
    if (item.downloadError)
        CountFailedAttempt(item);
    return !item.downloadError;
}

// What the log says of a failed transfer before its error line, where the cause is the
// updater's own judgement rather than the network's.
void MainWindow::LogFailedTransfer(const SequenceItem &item, const Transfer &transfer)
{
    using Failure = TransferResult::Failure;
    switch (transfer.result().failure) {
    case Failure::Stalled:
        Log(QStringLiteral("Aucune donnée reçue depuis %1 s, transfert abandonné : %2")
                .arg(LogSeconds(transfer.request().stallTimeoutMs))
                .arg(item.currentFile.relativePath));
        break;
    case Failure::TooLarge:
        if (&item != &manifestItem)
            Log(QStringLiteral("Fichier bien plus long que sa taille annoncée, transfert "
                               "abandonné : ")
                + item.currentFile.relativePath);
        else if (item.currentFile.relativePath == ManifestName)
            Log(QStringLiteral("Fichier de mise à jour trop grand, transfert abandonné."));
        else
            Log(QStringLiteral("Signature du fichier de mise à jour trop grande, transfert "
                               "abandonné."));
        break;
    case Failure::WriteFailed:
        Log(QStringLiteral("Impossible d'écrire le fichier : ") + item.targetPath);
        break;
    default:
        break;
    }
}

// Keeps the body that has streamed to disk: the target is replaced only when every byte was
// written and the body matches the manifest's Key. A refusal is logged here; the caller
// counts it as a failed attempt.
bool MainWindow::SaveDownloadedFile(SequenceItem &item, const BodyWriter::Ending &ending)
{
    switch (ending.outcome) {
    case BodyWriter::Outcome::Committed:
        // Game files only: the record exists from the scan on, after the manifest's transfer.
        RecordWrittenFile(item.currentFile.relativePath, ending.writtenStamp, ending.digestText);
        return true;
    case BodyWriter::Outcome::WriteFailed:
    case BodyWriter::Outcome::Discarded:
        Log(QStringLiteral("Impossible d'écrire le fichier : ") + item.targetPath);
        NoteWriteFailure(item.targetPath, ending.errorString);
        return false;
    case BodyWriter::Outcome::DigestMismatch:
        Log(QStringLiteral("Le fichier reçu ne correspond pas à sa clé SHA-1 : ")
            + item.currentFile.relativePath);
        NoteFailureCause(DigestMismatchCause(item.currentFile.relativePath));
        return false;
    }
    return false;
}

// One failed attempt of the item, whatever failed: the transfer, the write or the check of its
// digest. After maxTries on one server the item moves to the next; back where its cycle
// began, every server has failed it.
void MainWindow::CountFailedAttempt(SequenceItem &item)
{
    item.tryCount += 1;
    item.downloadError = true;
    // The line starts with the fixed text, attempt and path that log readers match on.
    Log(QStringLiteral("Erreur de téléchargement du fichier (essai n %1) : %2")
            .arg(item.tryCount)
            .arg(item.currentFile.relativePath)
        + FailedAttemptSuffix(attemptCause.logged));
    item.mostTellingCause = MoreTelling(item.mostTellingCause, attemptCause);
    attemptCause = FailureCause();
    if (item.tryCount >= maxTries) {
        item.serverIndex += 1;
        item.tryCount = 0;
        if (item.serverIndex >= servers.size())
            item.serverIndex = 0;
        if (item.serverIndex == item.firstServerIndex)
            allServersFailed = 1;
    }
}

// The game folder refused the body: the path and the system's reason, for the message.
void MainWindow::NoteWriteFailure(const QString &path, const QString &reason)
{
    NoteFailureCause(WriteFailureCause(path, reason));
    writeRefusal = WriteRefusalDetail(path, reason);
}

// The cause of the attempt that just failed, for the box and for its log line.
void MainWindow::NoteFailureCause(const FailureCause &cause)
{
    attemptCause = cause;
    lastFailureWasWrite = cause.weight == FailureCause::Weight::Write;
}
