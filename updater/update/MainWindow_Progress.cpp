// Progress of the update: the file bar and the speed text of the transfer in flight, the
// activity text, and the caption's bytes and time left over the whole update.
#include "window/MainWindow.h"

#include "ProgressBarValue.h"
#include "ProgressText.h"
#include "SpeedText.h"
#include "ui_MainWindow.h"
#include "window/ActivityLabelPaint.h"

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
    return {tr("DECIMAL_POINT"),  {tr("%1 o"), tr("%1 ko"), tr("%1 Mo"), tr("%1 Go"), tr("%1 To")},
            tr("%1 — %2 sur %3"), tr("%1 — %2 sur %3, environ %4"),
            tr("%1 s"),           tr("%1 min"),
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
    const QString speed = FormatSpeed(speedBytes);
    if (!speed.isEmpty())
        ui->Lb_speed->setText(speed);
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

// Average rate since the request was issued; empty until a millisecond has passed, so the
// label keeps its text rather than showing an infinite rate.
QString MainWindow::FormatSpeed(qint64 bytesReceived) const
{
    const qint64 elapsed = transferTimer.isValid() ? transferTimer.elapsed() : 0;
    return SpeedText(bytesReceived, elapsed, speedInBytes);
}

void MainWindow::ShowActivity(const QString &prefix, const QString &name, const QString &suffix)
{
    activityPaint->SetText(prefix, name, suffix);
}

// The caption keeps the form's text and adds the bytes of the whole update. The words are
// looked up when the first file starts; the text is rebuilt at every call, and the label
// ignores a text it already shows.
void MainWindow::ShowTotalProgress(qint64 bytesDone, qint64 bytesTotal)
{
    if (!totalTimer.isValid()) {
        totalTimer.start();
        progressWords = CatalogueProgressWords();
    }
    const QString caption = QCoreApplication::translate("MainWindowClass", "Progression Totale");
    ui->Lb_currentFile_2->setText(
        TotalCaptionText(caption, bytesDone, bytesTotal, totalTimer.elapsed(), progressWords));
}
