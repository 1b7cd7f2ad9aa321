#pragma once

class QProgressBar;

// Sets a progress bar's range and value. QProgressBar paints itself at once on every change,
// and the see-through bars make each paint redraw the banner behind them; here the values
// change at once, but the paint waits for the next turn of the event loop, merged
// with every other change made until then. Nothing is painted when nothing changes.
void SetProgressBarValue(QProgressBar *bar, int value, int minimum, int maximum);
void SetProgressBarValue(QProgressBar *bar, int value);
