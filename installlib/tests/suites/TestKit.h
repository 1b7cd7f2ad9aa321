// Small test kit in the manner of Wine's conformance tests: ok(condition, "why\n", ...),
// scenario folders in the build tree, and the test host run as a child process.
#pragma once

#include <windows.h>

#include <string>

void OkAt(const char *file, int line, bool condition, const char *format, ...);
#define ok(condition, ...) OkAt(__FILE__, __LINE__, (condition), __VA_ARGS__)

// Names the scenario that the following failures belong to.
void SetTestContext(const char *name);

// Prints the summary line; returns the process exit code (0 when every check passed).
int TestSummary(const char *suite);

// Compares two texts and reports the first line that differs.
void ExpectText(const char *file, int line, const std::string &got, const std::string &expected,
                const char *what);
#define expect_text(got, expected, what) ExpectText(__FILE__, __LINE__, (got), (expected), (what))

// Folder of the test programs and the doubles (build\bin\), with a trailing backslash.
std::string ArtifactFolder();

// A new, empty scenario folder build\scenarios\<suite>\<name>\ (trailing backslash).
std::string PrepareScenarioFolder(const char *suite, const char *name);

// These take paths of any length (the wide file functions).
bool MakeFolder(const std::string &path);
void WriteTextFile(const std::string &path, const std::string &text);
std::string ReadTextFile(const std::string &path);
bool FileExists(const std::string &path);
void CopyArtifact(const char *name, const std::string &folder);

struct HostRun {
    bool finished = false; // false: the host hung and was ended
    DWORD exitCode = 0;
    std::string results; // one result code a line
    std::string trace; // the library's debug output
    std::string calls; // the library's pauses, copies and terminations, one a line
};

struct HostOptions {
    const char *options = ""; // extra host arguments
    const char *hostFolder = nullptr; // where the host runs from (default build\host\)
    DWORD timeoutMs = 60000;
};

// Runs host.exe <exportName> <library> <output folder> in workFolder and collects its output.
HostRun RunHost(const char *exportName, const std::string &library, const std::string &workFolder,
                const HostOptions &options);

// Waits for the doubles' processes to end, then reports and ends any that is left.
void ExpectNoLeftoverProcesses();
