// Progress of the update: the file bar and the speed text of the transfer in flight, the
// activity text, and the caption's bytes and time left over the whole update.
#include "window/MainWindow.h"

#include "ProgressBarValue.h"
#include "ProgressText.h"
#include "SequenceItem.h"
#include "SpeedText.h"
#include "ui_MainWindow.h"
#include "window/ActivityLabelPaint.h"
#include "window/DeferredBarValue.h"
#include "window/DeferredLabelText.h"

#include <QCoreApplication>

#include <limits>

namespace {

// The percentage the bar shows, in whole percents as QProgressBar computes it.
qint64 ShownPercent(qint64 value, qint64 maximum)
{
    return maximum > 0 ? value * 100 / maximum : 0;
}

// The words of the progress texts in the language of the installed catalogue.
ProgressWords CatalogueProgressWords()
{
    const auto tr
        = [](const char *text) { return QCoreApplication::translate("MainWindow", text); };
    // Without a catalogue the French words are the source texts themselves.
    const QString point = tr("DECIMAL_POINT");
    return {point == QLatin1String("DECIMAL_POINT") ? QStringLiteral(",") : point,
            {tr("%1 o"), tr("%1 ko"), tr("%1 Mo"), tr("%1 Go"), tr("%1 To")},
            tr("%1 — %2 sur %3"),
            tr("%1 — %2 sur %3, environ %4"),
            tr("%1 s"),
            tr("%1 min"),
            tr("%1 h %2 min")};
}

} // namespace

void MainWindow::progressionDownload(qint64 bytesReceived, qint64 bytesTotal)
{
    ShowTransferProgress(bytesReceived, bytesTotal, bytesReceived);
}

// The file bar shows one transfer; the speed text counts speedBytes since transferTimer
// started (the same transfer's bytes, or those of every file in flight).
void MainWindow::ShowTransferProgress(qint64 bytesReceived, qint64 bytesTotal, qint64 speedBytes)
{
    if (bytesTotal == -1)
        return;
    ShowSpeed(speedBytes);
    // A progress bar counts in int: files of 2 GiB or more are shown in coarser steps.
    int shift = 0;
    while ((bytesTotal >> shift) > std::numeric_limits<int>::max())
        ++shift;
    const int value = static_cast<int>(bytesReceived >> shift);
    const int maximum = static_cast<int>(bytesTotal >> shift);
    // A notice that changes neither the shown percentage nor the range is not worth a paint;
    // the end of a transfer always shows.
    QProgressBar *bar = ui->progressBarFile;
    if (bar->minimum() == 0 && bar->maximum() == maximum && value != maximum && bar->value() >= 0
        && ShownPercent(value, maximum) == ShownPercent(bar->value(), maximum))
        return;
    SetProgressBarValue(bar, value, 0, maximum);
}

// The speed, the caption and the activity text change with every progress notice and every
// file; they are built only when the window paints. The total bar takes its steps for a paint.
void MainWindow::CreateProgressTexts()
{
    // The average rate since the request was issued; none until a millisecond has passed, so
    // the label keeps its text rather than showing an infinite rate.
    speedText = new DeferredLabelText(ui->Lb_speed, paintThrottle, [this] {
        const QString speed = SpeedText(shown.speedBytes, shown.speedElapsedMs, speedInBytes);
        return speed.isEmpty() ? ui->Lb_speed->text() : speed;
    });
    captionText = new DeferredLabelText(ui->Lb_currentFile_2, paintThrottle, [this] {
        const QString caption
            = QCoreApplication::translate("MainWindowClass", "Progression Totale");
        return TotalCaptionText(caption, shown.bytesDone, shown.bytesTotal, shown.totalElapsedMs,
                                progressWords);
    });
    activityPaint = new ActivityLabelPaint(ui->Lb_currentFile, ui->Lb_speed, paintThrottle);
    totalBarValue = new DeferredBarValue(ui->progressBarTotal, paintThrottle);
}

// The rate is taken at the notice, as if the text were built then.
void MainWindow::ShowSpeed(qint64 bytesReceived)
{
    shown.speedBytes = bytesReceived;
    shown.speedElapsedMs = transferTimer.isValid() ? transferTimer.elapsed() : 0;
    speedText->Changed();
}

void MainWindow::ShowActivity(const QString &prefix, const QString &name, const QString &suffix)
{
    activityPaint->SetText(prefix, name, suffix);
}

// The caption keeps the form's text and adds the bytes of the whole update. The words are
// looked up, and the rate's clock started, when the first file starts.
void MainWindow::ShowTotalProgress(qint64 bytesDone, qint64 bytesTotal)
{
    if (!totalTimer.isValid()) {
        totalTimer.start();
        progressWords = CatalogueProgressWords();
    }
    shown.bytesDone = bytesDone;
    shown.bytesTotal = bytesTotal;
    shown.totalElapsedMs = totalTimer.elapsed();
    captionText->Changed();
}

// Files that ended, stored or given up, and what the files in flight received so far, against
// the sizes of every listed file. A file of unknown size counts on neither side.
void MainWindow::FollowTotalBytes()
{
    qint64 done = endedBytes;
    for (const auto &item : filesInFlight) {
        if (item->currentFile.byteSize > 0)
            done += qBound<qint64>(0, item->bytesReceived, item->currentFile.byteSize);
    }
    ShowTotalProgress(done, totalBytes);
}

// " (essai 2 sur 3, serveur 2 sur 4)" while the item is retried: the attempt on its server,
// and the server's place in the item's cycle; empty for a first attempt.
QString MainWindow::RetryText(const SequenceItem &item) const
{
    const int count = int(servers.size());
    const int server = (item.serverIndex - item.firstServerIndex + count) % count + 1;
    if (item.tryCount == 0 && server == 1)
        return QString();
    return QStringLiteral(" (")
        + tr("essai %1 sur %2, serveur %3 sur %4")
              .arg(item.tryCount + 1)
              .arg(maxTries)
              .arg(server)
              .arg(count)
        + QLatin1Char(')');
}
