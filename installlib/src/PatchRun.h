// The patch run: the engine call and the engine's progress callback.
#pragma once

#include <windows.h>

// Calls the patch engine on "install.rtp" and stores 0 or 3 as the result code.
// Runs inside the progress dialog's first paint.
void RunPatch();

// The engine's callback: writes the message's trace line(s), moves the dialog's bars and
// answers the reply block ("go on") or null ("stop").
void *WINAPI PatchCallback(DWORD messageId, void *data);
