#include "TestKit.h"

#include <tlhelp32.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static int g_checks;
static int g_failures;
static char g_context[128];

void SetTestContext(const char *name)
{
    snprintf(g_context, sizeof g_context, "%s", name);
}

static void Report(const char *file, int line, const char *format, va_list args)
{
    const char *base = strrchr(file, '/');
    base = base ? base + 1 : file;
    fprintf(stdout, "%s:%d: %s: Test failed: ", base, line, g_context);
    vfprintf(stdout, format, args);
    fflush(stdout);
}

void OkAt(const char *file, int line, bool condition, const char *format, ...)
{
    ++g_checks;
    if (condition)
        return;
    ++g_failures;
    va_list args;
    va_start(args, format);
    Report(file, line, format, args);
    va_end(args);
}

int TestSummary(const char *suite)
{
    printf("%s: %d tests executed, %d failures\n", suite, g_checks, g_failures);
    fflush(stdout);
    return g_failures == 0 ? 0 : 1;
}

static std::string LineAt(const std::string &text, size_t index)
{
    size_t start = 0;
    for (size_t i = 0; i < index && start != std::string::npos; ++i) {
        start = text.find('\n', start);
        if (start != std::string::npos)
            ++start;
    }
    if (start == std::string::npos || start >= text.size())
        return "<end>";
    const size_t end = text.find('\n', start);
    std::string line
        = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string shown;
    for (char c : line) {
        if (c == '\r')
            shown += "\\r";
        else
            shown += c;
    }
    return shown;
}

void ExpectText(const char *file, int line, const std::string &got, const std::string &expected,
                const char *what)
{
    if (got == expected) {
        OkAt(file, line, true, "");
        return;
    }
    size_t lineIndex = 0;
    for (size_t i = 0; i < got.size() && i < expected.size() && got[i] == expected[i]; ++i) {
        if (got[i] == '\n')
            ++lineIndex;
    }
    OkAt(file, line, false, "%s differs at line %u: expected \"%s\", got \"%s\"\n", what,
         static_cast<unsigned>(lineIndex + 1), LineAt(expected, lineIndex).c_str(),
         LineAt(got, lineIndex).c_str());
}

static std::string FolderOf(HMODULE module)
{
    char path[MAX_PATH];
    GetModuleFileNameA(module, path, sizeof path);
    char *separator = strrchr(path, '\\');
    if (separator)
        separator[1] = '\0';
    return path;
}

std::string ArtifactFolder()
{
    return FolderOf(nullptr);
}

static void DeleteTree(const std::string &folder)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((folder + "*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            if (name == "." || name == "..")
                continue;
            const std::string path = folder + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                DeleteTree(path + "\\");
                RemoveDirectoryA(path.c_str());
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
}

std::string PrepareScenarioFolder(const char *suite, const char *name)
{
    std::string folder = ArtifactFolder() + "..\\scenarios\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += suite;
    folder += "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    folder += name;
    folder += "\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    DeleteTree(folder);
    char full[MAX_PATH];
    GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
    return full;
}

// The wide file functions also reach paths longer than MAX_PATH.
static std::wstring Wide(const std::string &path)
{
    std::wstring wide(path.size() + 1, L'\0');
    const int length
        = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(length > 0 ? length - 1 : 0);
    return wide;
}

bool MakeFolder(const std::string &path)
{
    return CreateDirectoryW(Wide(path).c_str(), nullptr) != FALSE;
}

void WriteTextFile(const std::string &path, const std::string &text)
{
    FILE *file = _wfopen(Wide(path).c_str(), L"wb");
    ok(file != nullptr, "cannot write %s\n", path.c_str());
    if (!file)
        return;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

std::string ReadTextFile(const std::string &path)
{
    std::string text;
    FILE *file = _wfopen(Wide(path).c_str(), L"rb");
    if (!file)
        return text;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    fclose(file);
    return text;
}

bool FileExists(const std::string &path)
{
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CopyArtifact(const char *name, const std::string &folder)
{
    const std::string source = ArtifactFolder() + name;
    ok(CopyFileW(Wide(source).c_str(), Wide(folder + name).c_str(), FALSE), "cannot copy %s\n",
       name);
}

HostRun RunHost(const char *exportName, const std::string &library, const std::string &workFolder,
                const HostOptions &options)
{
    HostRun run;
    const std::string hostFolder
        = options.hostFolder ? options.hostFolder : ArtifactFolder() + "..\\host\\";
    std::string commandLine = "\"" + hostFolder + "host.exe\" " + exportName + " \"" + library
        + "\" \"" + workFolder + ".\" " + options.options;
    DeleteFileA((workFolder + "trace.txt").c_str());
    DeleteFileA((workFolder + "result.txt").c_str());
    DeleteFileA((workFolder + "calls.txt").c_str());

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string mutableLine = commandLine;
    if (!CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        workFolder.c_str(), &startup, &process)) {
        ok(false, "cannot start %s (error %lu)\n", commandLine.c_str(), GetLastError());
        return run;
    }
    CloseHandle(process.hThread);
    run.finished = WaitForSingleObject(process.hProcess, options.timeoutMs) == WAIT_OBJECT_0;
    if (!run.finished)
        TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hProcess);
    ok(run.finished, "the host did not finish within %lu ms\n", options.timeoutMs);
    ok(run.exitCode == 0, "the host ended with %lu\n", run.exitCode);
    run.results = ReadTextFile(workFolder + "result.txt");
    run.trace = ReadTextFile(workFolder + "trace.txt");
    run.calls = ReadTextFile(workFolder + "calls.txt");
    return run;
}

static bool IsWatchedProcess(const char *name)
{
    return _stricmp(name, "host.exe") == 0 || _stricmp(name, "webpatch.exe") == 0
        || _stricmp(name, "dllhost.exe") == 0;
}

// Ends every watched process; returns how many were found.
static int EndWatchedProcesses(bool end, std::string *names)
{
    int found = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
        if (!IsWatchedProcess(entry.szExeFile))
            continue;
        ++found;
        if (names)
            *names += std::string(entry.szExeFile) + " ";
        if (!end)
            continue;
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (process) {
            TerminateProcess(process, 1);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
    return found;
}

void ExpectNoLeftoverProcesses()
{
    // Registration starts are not waited for by the library; give them time to end.
    for (int wait = 0; wait < 80 && EndWatchedProcesses(false, nullptr) > 0; ++wait)
        Sleep(100);
    std::string names;
    const int left = EndWatchedProcesses(true, &names);
    ok(left == 0, "processes outlived the scenario: %s\n", names.c_str());
}
