/*
 * Keeps one status line up to date on a terminal and turns byte counts into short sizes. Start
 * sets the totals and starts the clock, the counting methods add to the counters and request a
 * redraw, and Finish wipes the line. Start has to come first, because each drawing that is not
 * switched off reads that clock.
 */
#include "ProgressBar.h"

#include <QString>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 DrawIntervalMs = 100;

int TerminalWidth()
{
#ifndef Q_OS_WIN
    // Zeroed first, and a reported width of 0 is not taken, so both cases fall through to 80
    // columns.
    winsize size {};
    if (ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return 80;
}

} // namespace

QString SizeText(qint64 bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double value = static_cast<double>(bytes);
    int unit = -1;
    // At least one pass runs, since smaller counts have returned above, so unit is never -1 below;
    // the bound of 3 keeps it inside the table. 1536 becomes 1.5 with unit 0: "1.5 KiB".
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

ProgressBar::ProgressBar(bool wanted)
    : enabled(wanted && isatty(fileno(stdout)))
{
}

void ProgressBar::Start(int files, qint64 bytes)
{
    totalFiles = files;
    totalBytes = bytes;
    clock.start();
    Draw(true);
}

void ProgressBar::AddBytes(qint64 count)
{
    bytesDone += count;
    Draw(false);
}

void ProgressBar::FileDone()
{
    ++filesDone;
    // The last file forces a drawing, or the interval could leave the bar short of its final
    // count.
    Draw(filesDone == totalFiles);
}

void ProgressBar::Finish()
{
    if (!enabled)
        return;
    std::fprintf(stdout, "\r%*s\r", TerminalWidth() - 1, "");
    std::fflush(stdout);
}

void ProgressBar::Draw(bool force)
{
    if (!enabled)
        return;
    const qint64 now = clock.elapsed();
    if (!force && lastDraw >= 0 && now - lastDraw < DrawIntervalMs)
        return;
    lastDraw = now;

    // When all files are empty the share of files stands in for bytes, and with no files the bar
    // is full; neither divides by zero.
    const double done = totalBytes > 0 ? static_cast<double>(bytesDone) / totalBytes
                                       : (totalFiles > 0 ? double(filesDone) / totalFiles : 1.0);
    const qint64 rate = now > 0 ? bytesDone * 1000 / now : 0;
    const QString counts = QStringLiteral(" %1%  %2/%3 files  %4 / %5  %6/s")
                               .arg(qRound(done * 100), 3)
                               .arg(filesDone)
                               .arg(totalFiles)
                               .arg(SizeText(bytesDone), SizeText(totalBytes), SizeText(rate));
    // The 3 covers two brackets and a free last column, which keeps the line from wrapping: 80
    // columns with 50 characters of counts give a bar of 27 and a line of 79.
    const int barWidth = qMax(10, TerminalWidth() - 3 - int(counts.size()));
    const int filled = qBound(0, qRound(done * barWidth), barWidth);
    const QString bar = QStringLiteral("[%1%2]%3")
                            .arg(QString(filled, QLatin1Char('#')),
                                 QString(barWidth - filled, QLatin1Char('-')), counts);
    std::fprintf(stdout, "\r%s", bar.toLocal8Bit().constData());
    std::fflush(stdout);
}
