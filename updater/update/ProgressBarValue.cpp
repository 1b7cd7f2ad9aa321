#include "ProgressBarValue.h"

#include <QProgressBar>

void SetProgressBarValue(QProgressBar *bar, int value, int minimum, int maximum)
{
    if (bar->value() == value && bar->minimum() == minimum && bar->maximum() == maximum)
        return;
    // With updates disabled the bar's own repaint does nothing; enabling them again schedules
    // one update.
    const bool deferred = bar->updatesEnabled();
    if (deferred)
        bar->setUpdatesEnabled(false);
    bar->setRange(minimum, maximum);
    bar->setValue(value);
    if (deferred)
        bar->setUpdatesEnabled(true);
}

void SetProgressBarValue(QProgressBar *bar, int value)
{
    SetProgressBarValue(bar, value, bar->minimum(), bar->maximum());
}
