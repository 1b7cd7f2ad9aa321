// The outside patch engine PATCHW32. Its apply entry is imported by ordinal 1 only
// (see PatchEngine.def); the engine calls the callback on the calling thread while it works.
#pragma once

#include <windows.h>

typedef void *(WINAPI *PatchCallbackFunction)(DWORD messageId, void *data);

// Applies the package; 0 means success, anything else failure.
extern "C" __declspec(dllimport) DWORD WINAPI
    PatchEngineApply(const char *package, PatchCallbackFunction callback, DWORD mode);
