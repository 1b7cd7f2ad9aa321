// The modal progress dialog (template 129) that hosts every patch run.
#pragma once

#include <windows.h>

// Shows dialog 129 modally without an owner and returns its end value: the patch run's
// result code (0, 3 or 8), or -1 when the dialog could not be created.
LONG ShowProgressDialog();

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Handles at most one waiting message of the calling thread, so that the dialog stays
// responsive while the engine works inside the dialog's first paint.
void PumpOneMessage();
