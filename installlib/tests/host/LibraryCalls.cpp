#include "LibraryCalls.h"

#include <stdio.h>
#include <string.h>

static std::string g_calls;
static int g_terminationsIgnored;

static VOID WINAPI RecordSleep(DWORD milliseconds)
{
    g_calls += "sleep " + std::to_string(milliseconds) + "\n";
    Sleep(milliseconds);
}

static BOOL WINAPI RecordCopy(LPCSTR source, LPCSTR destination, BOOL failIfExists)
{
    const char *name = destination;
    for (const char *c = destination; *c; ++c) {
        if (*c == '\\' || *c == '/')
            name = c + 1;
    }
    g_calls += std::string("copy ") + name + "\n";
    return CopyFileA(source, destination, failIfExists);
}

static BOOL WINAPI RecordTerminate(HANDLE process, UINT exitCode)
{
    g_calls += "terminate\n";
    if (g_terminationsIgnored > 0) {
        --g_terminationsIgnored;
        return TRUE;
    }
    return TerminateProcess(process, exitCode);
}

// Replaces the import of one function, by name, in every import descriptor of the module.
static bool Redirect(HMODULE module, const char *function, void *replacement)
{
    BYTE *base = reinterpret_cast<BYTE *>(module);
    const IMAGE_NT_HEADERS *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports
        = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    bool found = false;
    for (const IMAGE_IMPORT_DESCRIPTOR *descriptor
         = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         descriptor->Name; ++descriptor) {
        const IMAGE_THUNK_DATA *names
            = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + descriptor->OriginalFirstThunk);
        IMAGE_THUNK_DATA *slots
            = reinterpret_cast<IMAGE_THUNK_DATA *>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const IMAGE_IMPORT_BY_NAME *byName
                = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (strcmp(reinterpret_cast<const char *>(byName->Name), function) != 0)
                continue;
            DWORD protection = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                           &protection);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            found = true;
        }
    }
    return found;
}

bool RecordLibraryCalls(HMODULE library, int terminationsIgnored)
{
    g_terminationsIgnored = terminationsIgnored;
    const bool sleep = Redirect(library, "Sleep", reinterpret_cast<void *>(&RecordSleep));
    const bool copy = Redirect(library, "CopyFileA", reinterpret_cast<void *>(&RecordCopy));
    const bool terminate
        = Redirect(library, "TerminateProcess", reinterpret_cast<void *>(&RecordTerminate));
    return sleep && copy && terminate;
}

std::string RecordedLibraryCalls()
{
    return g_calls;
}
