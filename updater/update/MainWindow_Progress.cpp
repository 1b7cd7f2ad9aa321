// Progress of the transfer in flight: the file bar and the speed text.
#include "window/MainWindow.h"

#include "ProgressBarValue.h"
#include "SpeedText.h"
#include "ui_MainWindow.h"

#include <limits>

namespace {

// The percentage the bar shows, in whole percents as QProgressBar computes it.
qint64 ShownPercent(qint64 value, qint64 maximum)
{
    return maximum > 0 ? value * 100 / maximum : 0;
}

} // namespace

void MainWindow::progressionDownload(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal == -1)
        return;
    const QString speed = FormatSpeed(bytesReceived);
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
