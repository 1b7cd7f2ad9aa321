#include "FetchPackage.h"

#include "ComText.h"
#include "ModulePaths.h"
#include "WebpatchServer.h"

#include <stdio.h>
#include <string.h>

enum FetchOutcome { Fetched, FetchFailed, ServerReplaced };

static const int ProcessChecks = 80;
static const DWORD ProcessCheckPauseMs = 250;
static const int CopyAttempts = 80;
static const DWORD CopyRetryPauseMs = 250;
static const DWORD AfterCopyPauseMs = 1000;
static const DWORD RegistrationPauseMs = 500;

// The texts the server needs before it can download.
struct DownloadPaths {
    char libraryFolder[ComTextSize];
    char libraryFileName[ComTextSize];
    char downloadFolder[ComTextSize];
};

// What the server answered about replacing its own files.
struct ReplacementRequest {
    LONG replace;
    BSTR list;
    char targetFolder[ComTextSize];
    bool targetFolderFits; // a cut folder name would send the files elsewhere
    DWORD processId;
};

typedef HRESULT (STDMETHODCALLTYPE IWebpatch::*PutText)(BSTR);

static HRESULT PassText(IWebpatch *server, PutText put, const char *text)
{
    BSTR comText = NewComText(text);
    if (!comText)
        return E_OUTOFMEMORY;
    const HRESULT hr = (server->*put)(comText);
    SysFreeString(comText);
    return hr;
}

static bool FormDownloadPaths(DownloadPaths *paths)
{
    if (!SplitLibraryPath(ComTextSize - 1, paths->libraryFolder, sizeof paths->libraryFolder,
                          paths->libraryFileName, sizeof paths->libraryFileName))
        return false;
    const int length = snprintf(paths->downloadFolder, sizeof paths->downloadFolder, "%s/Download",
                                paths->libraryFolder);
    return length > 0 && static_cast<size_t>(length) < sizeof paths->downloadFolder;
}

static HRESULT PassSettings(IWebpatch *server, const DownloadPaths &paths,
                            const ConfigValues &values)
{
    struct {
        PutText put;
        const char *text;
    } const calls[] = {
        {&IWebpatch::PutLibraryFileName, paths.libraryFileName},
        {&IWebpatch::PutLibraryFolder, paths.libraryFolder},
        {&IWebpatch::PutDownloadFolder, paths.downloadFolder},
        {&IWebpatch::PutValue1, values.value[0]},
        {&IWebpatch::PutValue2, values.value[1]},
        {&IWebpatch::PutValue3, values.value[2]},
        {&IWebpatch::PutValue4, values.value[3]},
        {&IWebpatch::PutValue5, values.value[4]},
    };
    for (const auto &call : calls) {
        const HRESULT hr = PassText(server, call.put, call.text);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

static HRESULT AskForReplacement(IWebpatch *server, ReplacementRequest *request)
{
    BSTR folder = nullptr;
    HRESULT hr = server->GetReplacementFolder(&folder);
    if (FAILED(hr))
        return hr;
    request->targetFolderFits = NarrowComText(folder, request->targetFolder);
    SysFreeString(folder);
    LONG processId = 0;
    hr = server->GetServerProcessId(&processId);
    if (FAILED(hr))
        return hr;
    request->processId = static_cast<DWORD>(processId);
    return server->GetReplacementList(&request->list, &request->replace);
}

// Ends the server's process; false when it was still found running after every check.
static bool EndServerProcess(DWORD processId)
{
    // An in-process server reports the host's own process: ending it would end the installer
    // that loaded the library. That server goes away with its object, so it counts as ended.
    if (processId == GetCurrentProcessId())
        return true;
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, processId);
    DWORD exitCode = 0;
    if (process && !GetExitCodeProcess(process, &exitCode))
        exitCode = 0;
    int checks = 0;
    while (exitCode == STILL_ACTIVE && checks < ProcessChecks) {
        TerminateProcess(process, 0);
        Sleep(ProcessCheckPauseMs);
        if (!GetExitCodeProcess(process, &exitCode))
            exitCode = 0;
        ++checks;
    }
    if (process)
        CloseHandle(process);
    return checks < ProcessChecks;
}

// Copies one new server file into the target folder and deletes the source.
static bool ReplaceFile(const WCHAR *entry, const char *targetFolder)
{
    char source[ComTextSize];
    char destination[ComTextSize];
    if (!NarrowComText(entry, source))
        return false;
    const int length
        = snprintf(destination, sizeof destination, "%s%s", targetFolder, FileNameOf(source));
    if (length < 0 || static_cast<size_t>(length) >= sizeof destination)
        return false;
    int failedAttempts = 0;
    while (!CopyFileA(source, destination, FALSE)) {
        Sleep(CopyRetryPauseMs);
        if (++failedAttempts == CopyAttempts)
            break;
    }
    Sleep(AfterCopyPauseMs);
    DeleteFileA(source);
    return failedAttempts < CopyAttempts;
}

// Copies every file of the '|'-separated list; empty entries are skipped.
static bool ReplaceServerFiles(const WCHAR *list, const char *targetFolder)
{
    WCHAR entry[ComTextSize];
    const WCHAR *cursor = list ? list : L"";
    while (*cursor) {
        size_t length = 0;
        while (cursor[length] && cursor[length] != L'|')
            ++length;
        if (length >= _countof(entry))
            return false;
        if (length > 0) {
            memcpy(entry, cursor, length * sizeof entry[0]);
            entry[length] = L'\0';
            if (!ReplaceFile(entry, targetFolder))
                return false;
        }
        cursor += length;
        if (*cursor == L'|')
            ++cursor;
    }
    return true;
}

static FetchOutcome Replace(const ReplacementRequest &request)
{
    if (!EndServerProcess(request.processId))
        return FetchFailed;
    if (!request.targetFolderFits || !ReplaceServerFiles(request.list, request.targetFolder))
        return FetchFailed;
    StartServerRegistration();
    Sleep(RegistrationPauseMs);
    return ServerReplaced;
}

// One pass of the download step.
static FetchOutcome FetchOnce(const ConfigValues &values)
{
    DownloadPaths paths;
    if (!FormDownloadPaths(&paths))
        return FetchFailed;
    IWebpatch *server = nullptr;
    HRESULT hr = ObtainServer(&server);
    // No interface, or a COM failure before the download: the patch run follows all the same.
    if (FAILED(hr) || !server)
        return Fetched;
    ReplacementRequest request = {};
    hr = PassSettings(server, paths, values);
    if (SUCCEEDED(hr))
        hr = AskForReplacement(server, &request);
    FetchOutcome outcome = Fetched;
    if (SUCCEEDED(hr) && request.replace == 0) {
        BSTR what = SysAllocString(L"Install");
        LONG succeeded = 0;
        hr = what ? server->Download(what, 1, &succeeded) : E_OUTOFMEMORY;
        SysFreeString(what);
        if (SUCCEEDED(hr) && succeeded == 0)
            outcome = FetchFailed;
    }
    server->Release();
    if (SUCCEEDED(hr) && request.replace != 0)
        outcome = Replace(request);
    SysFreeString(request.list);
    return outcome;
}

bool FetchPackage(const ConfigValues &values)
{
    FetchOutcome outcome = FetchOnce(values);
    if (outcome != ServerReplaced)
        return outcome == Fetched;
    // The replaced server is started anew; its answer no longer decides the outcome.
    while (FetchOnce(values) == ServerReplaced) { }
    return true;
}
