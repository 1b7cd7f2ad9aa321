// Progress of the transfer in flight: the file bar and the speed text.
#include "window/MainWindow.h"

#include "SpeedText.h"
#include "ui_MainWindow.h"

#include <limits>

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
    ui->progressBarFile->setValue(static_cast<int>(bytesReceived >> shift));
    ui->progressBarFile->setRange(0, static_cast<int>(bytesTotal >> shift));
}

// Average rate since the request was issued; empty until a millisecond has passed, so the
// label keeps its text rather than showing an infinite rate.
QString MainWindow::FormatSpeed(qint64 bytesReceived) const
{
    const qint64 elapsed = transferTimer.isValid() ? transferTimer.elapsed() : 0;
    return SpeedText(bytesReceived, elapsed, speedInBytes);
}
