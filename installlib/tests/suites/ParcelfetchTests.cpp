// The Parcelfetch export end to end: "Config.Ins", the Webpatch double registered in Wine's
// registry as an in-process COM server, the replacement of the server's files, and the patch
// run that follows. Each case runs in a folder of its own: the library with the doubles in
// lib\, the host started from its own folder with the case folder as its current folder.
#include "TestKit.h"

#include <string.h>

static const char ClassKey[] = "CLSID\\{5CF5AA9E-6A4D-11D3-8576-00E02922FA40}";

static const char FiveLines[]
    = "value one\r\nvalue two\r\nvalue three\r\nvalue four\r\nvalue five\r\n";
static const char PlainPatch[] = "msg 6 1\nmsg 7 a.dat\nmsg 8\nresult 0\n";

// What EnsureServer does with a server that works: create, ask for the interface, release.
#define ENSURE "create\nquery\nrelease\n"
// The texts handed over by FetchPackage, then the three questions about replacement.
#define FETCH(v1, v2, v3, v4, v5)                                                                  \
    "create\nquery\n20 Parcelfetch.dll\n16 {lib}\n14 {lib}/Download\n24 " v1 "\n26 " v2 "\n8 " v3  \
    "\n10 " v4 "\n12 " v5 "\n27\n30\n18\n"
#define FETCH_FIVE FETCH("value one", "value two", "value three", "value four", "value five")
#define DOWNLOAD "29 Install 1\nrelease\n"

struct ParcelfetchCase {
    const char *name;
    const char *config; // Config.Ins; null: none
    const char *server; // webpatch.txt, the double's script
    bool registered; // registered before the host starts
    const char *patch; // install.rtp; null: none
    const char *hostOptions;
    const char *results;
    const char *calls; // webpatch.log without registration lines; {lib}: library folder
    int registrations; // registration starts seen; -1: at least one
    bool patchRun; // the engine was called
};

static const ParcelfetchCase parcelfetchCases[] = {
    {"fetched and applied", FiveLines, "package download.rtp\n", true, nullptr, "", "0\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, true},
    {"config missing", nullptr, "", true, PlainPatch, "", "5\n", "", 0, false},
    {"config empty", "", "", true, PlainPatch, "", "6\n", "", 0, false},
    {"config of two lines", "one\r\ntwo\r\n", "", true, PlainPatch, "", "6\n", "", 0, false},
    // Three lines are enough; values 4 and 5 only come together.
    {"config of three lines", "one\r\ntwo\r\nthree", "", true, PlainPatch, "", "0\n",
     ENSURE FETCH("one", "two", "three", "", "") DOWNLOAD, 0, true},
    {"config of four lines", "one\r\ntwo\r\nthree\r\nfour\r\n", "", true, PlainPatch, "", "0\n",
     ENSURE FETCH("one", "two", "three", "", "") DOWNLOAD, 0, true},
    // Blanks are trimmed (tabs stay), later lines are ignored, bytes are widened as they are.
    {"config values trimmed",
     "  abc def  \r\n\tleading tab\r\n    \r\ncaf\xE9 \xFF\r\nfive\r\nsix\r\n", "", true,
     PlainPatch, "", "0\n",
     ENSURE FETCH("abc def", "\\x09leading tab", "", "caf\\xE9 \\xFF", "five") DOWNLOAD, 0, true},
    {"download fails", FiveLines, "download 0\n", true, PlainPatch, "", "2\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, false},
    {"engine failure", FiveLines, "", true, "result 1\n", "", "3\n", ENSURE FETCH_FIVE DOWNLOAD, 0,
     true},
    {"cancelled", FiveLines, "", true,
     "msg 6 1\nmsg 7 a\npost cancel\nmsg 21\nmsg 21\nmsg 21\nmsg 8\nresult 0\n", "", "8\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, true},
    {"no progress class", FiveLines, "", true, PlainPatch, "-noprogressclass", "-1\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, false},
    // Five failed creations, each followed by a registration start, and no dialog.
    {"server never creatable", FiveLines, "register no\n", false, PlainPatch, "", "1\n", "", 5,
     false},
    {"server registered on demand", FiveLines, "", false, PlainPatch, "", "0\n",
     ENSURE FETCH_FIVE DOWNLOAD, -1, true},
    // E_NOINTERFACE counts as created; with no interface the patch run follows at once.
    {"creation without interface", FiveLines, "create nointerface\n", true, PlainPatch, "", "0\n",
     "create refused\ncreate refused\n", 0, true},
    {"interface refused", FiveLines, "query nointerface\n", true, PlainPatch, "", "0\n",
     "create\nquery refused\nrelease\ncreate\nquery refused\nrelease\n", 0, true},
    // A failing call ends the download step as a success: the patch run still follows.
    {"call fails", FiveLines, "fail 26\n", true, PlainPatch, "", "0\n",
     ENSURE "create\nquery\n20 Parcelfetch.dll\n16 {lib}\n14 {lib}/Download\n24 value one\n"
            "26 value two\nrelease\n",
     0, true},
    {"download call fails", FiveLines, "fail 29\ndownload 0\n", true, PlainPatch, "", "0\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, true},
};

static void WriteIfGiven(const std::string &path, const char *text)
{
    if (text)
        WriteTextFile(path, text);
}

static void Unregister()
{
    RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey);
}

static bool RunAndWait(const std::string &commandLine, const std::string &folder)
{
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string line = commandLine;
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        return false;
    WaitForSingleObject(process.hProcess, 30000);
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return exitCode == 0;
}

static std::string ReplaceAll(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Registration lines are written by separate processes at their own pace: count them apart.
static std::string CallsWithoutRegistrations(const std::string &log, int *registrations)
{
    std::string calls;
    *registrations = 0;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        const std::string line = log.substr(start, end - start);
        if (line.compare(0, 9, "regserver") == 0)
            ++*registrations;
        else
            calls += line + "\n";
        start = end + 1;
    }
    return calls;
}

struct Scenario {
    std::string folder;
    std::string lib; // library folder, no trailing backslash
};

static Scenario PrepareScenario(const char *name, const char *server, bool registered)
{
    Scenario scenario;
    scenario.folder = PrepareScenarioFolder("parcelfetch", name);
    scenario.lib = scenario.folder + "lib";
    CreateDirectoryA(scenario.lib.c_str(), nullptr);
    const std::string lib = scenario.lib + "\\";
    for (const char *artifact :
         {"Parcelfetch.dll", "PATCHW32.dll", "webpatch.exe", "WebpatchServer.dll"})
        CopyArtifact(artifact, lib);
    WriteIfGiven(lib + "webpatch.txt", server);
    Unregister();
    if (registered) {
        ok(RunAndWait("\"" + lib + "webpatch.exe\" -regserver", lib),
           "the server could not be registered\n");
        DeleteFileA((lib + "webpatch.log").c_str());
    }
    return scenario;
}

// Runs the export through the host and returns the server's calls (registrations counted apart).
static std::string RunParcelfetch(const Scenario &scenario, const HostOptions &options,
                                  const char *results, int *registrations)
{
    const std::string lib = scenario.lib + "\\";
    const HostRun run = RunHost("Parcelfetch", lib + "Parcelfetch.dll", scenario.folder, options);
    ExpectNoLeftoverProcesses();
    expect_text(run.results, results, "result codes");
    return CallsWithoutRegistrations(ReadTextFile(lib + "webpatch.log"), registrations);
}

static void RunParcelfetchCase(const ParcelfetchCase &parcelfetchCase)
{
    SetTestContext(parcelfetchCase.name);
    const Scenario scenario
        = PrepareScenario(parcelfetchCase.name, parcelfetchCase.server, parcelfetchCase.registered);
    const std::string lib = scenario.lib + "\\";
    WriteIfGiven(lib + "Config.Ins", parcelfetchCase.config);
    WriteIfGiven(lib + "install.rtp", parcelfetchCase.patch);
    WriteTextFile(lib + "download.rtp", PlainPatch);

    HostOptions options;
    options.options = parcelfetchCase.hostOptions;
    int registrations = 0;
    const std::string calls
        = RunParcelfetch(scenario, options, parcelfetchCase.results, &registrations);
    expect_text(calls, ReplaceAll(parcelfetchCase.calls, "{lib}", scenario.lib), "server calls");
    if (parcelfetchCase.registrations < 0)
        ok(registrations > 0, "the server should have been registered\n");
    else
        ok(registrations == parcelfetchCase.registrations,
           "%d registration starts expected, %d seen\n", parcelfetchCase.registrations,
           registrations);
    ok(FileExists(lib + "patchlog.txt") == parcelfetchCase.patchRun,
       parcelfetchCase.patchRun ? "the package should have been applied\n"
                                : "no patch run was expected\n");
    // The host's executable is copied into the library folder before Config.Ins is read.
    ok(FileExists(lib + "host.exe"), "the host should have been copied into the library folder\n");
    Unregister();
}

// The long line: its first 1023 characters are one value and the rest the next one; each is
// handed over with at most 259 characters.
static void TestLongConfigLine()
{
    ParcelfetchCase longLine = {};
    std::string config(1023, 'a');
    config += 'B';
    config.append(476, 'c');
    config += "\r\nthird\r\nfourth\r\n";
    const std::string expected = ENSURE "create\nquery\n20 Parcelfetch.dll\n16 {lib}\n"
                                        "14 {lib}/Download\n24 "
        + std::string(259, 'a') + "\n26 B" + std::string(258, 'c')
        + "\n8 third\n10 \n12 \n27\n30\n18\n" DOWNLOAD;
    longLine.name = "config line of 1500 characters";
    longLine.config = config.c_str();
    longLine.server = "";
    longLine.registered = true;
    longLine.patch = PlainPatch;
    longLine.hostOptions = "";
    longLine.results = "0\n";
    longLine.calls = expected.c_str();
    longLine.patchRun = true;
    RunParcelfetchCase(longLine);
}

struct ReplacementCase {
    const char *name;
    const char *list; // {lib}: library folder
    const char *target; // the folder the server names
    const char *copies[2]; // expected destinations below the library folder
    const char *server; // further script lines
    const char *results;
    bool replaced;
    const char *untouched; // a new file neither copied nor deleted when the step failed
};

#define LONG_NAME                                                                                  \
    "folder-name-of-fifty-characters-000000000000000000"                                           \
    "folder-name-of-fifty-characters-111111111111111111"                                           \
    "folder-name-of-fifty-characters-222222222222222222"                                           \
    "folder-name-of-fifty-characters-333333333333333333"

static const ReplacementCase replacementCases[] = {
    {"replacement into folder with backslash",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv\\",
     {"srv\\a.dll", "srv\\b.exe"},
     "",
     "0\n",
     true,
     nullptr},
    // No separator is added: the file names are glued to the folder's name.
    {"replacement into folder without backslash",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv",
     {"srva.dll", "srvb.exe"},
     "",
     "0\n",
     true,
     nullptr},
    {"replacement list with two bars in a row",
     "{lib}\\new\\a.dll||{lib}/new/b.exe",
     "{lib}\\srv\\",
     {"srv\\a.dll", "srv\\b.exe"},
     "",
     "0\n",
     true,
     nullptr},
    // The server process never leaves the still-active state: 80 checks (20 s), then 2.
    {"server process never ends",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv\\",
     {nullptr, nullptr},
     "process stuck\n",
     "2\n",
     false,
     "new\\a.dll"},
    // A target folder that does not fit the 260-character buffer is not cut: nothing is copied.
    {"replacement target folder too long",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\" LONG_NAME "\\",
     {nullptr, nullptr},
     "",
     "2\n",
     false,
     "new\\a.dll"},
    // A file that cannot be copied in 80 attempts (20 s): its source is deleted all the same,
    // the rest of the list is left, and the step fails.
    {"replacement file not copyable",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\missing\\",
     {nullptr, nullptr},
     "",
     "2\n",
     false,
     "new\\b.exe"},
};

static void RunReplacementCase(const ReplacementCase &replacement)
{
    SetTestContext(replacement.name);
    Scenario scenario = PrepareScenario(replacement.name, "", true);
    const std::string lib = scenario.lib + "\\";
    const std::string server = "replace " + ReplaceAll(replacement.list, "{lib}", scenario.lib)
        + "\ntarget " + ReplaceAll(replacement.target, "{lib}", scenario.lib) + "\n"
        + replacement.server;
    WriteTextFile(lib + "webpatch.txt", server);
    WriteTextFile(lib + "Config.Ins", FiveLines);
    WriteTextFile(lib + "install.rtp", PlainPatch);
    CreateDirectoryA((lib + "new").c_str(), nullptr);
    CreateDirectoryA((lib + "srv").c_str(), nullptr);
    WriteTextFile(lib + "new\\a.dll", "new a");
    WriteTextFile(lib + "new\\b.exe", "new b");

    HostOptions options;
    options.timeoutMs = 90000;
    int registrations = 0;
    const std::string calls
        = RunParcelfetch(scenario, options, replacement.results, &registrations);
    const std::string fetch = ReplaceAll(FETCH_FIVE, "{lib}", scenario.lib);
    if (replacement.replaced) {
        // The first pass asks for replacement, the second one downloads.
        expect_text(calls, ENSURE + fetch + "release\n" + fetch + DOWNLOAD, "server calls");
        ok(registrations == 1, "one registration after the replacement expected, %d seen\n",
           registrations);
        for (const char *copy : replacement.copies)
            expect_text(ReadTextFile(lib + copy), copy[strlen(copy) - 1] == 'l' ? "new a" : "new b",
                        copy);
        ok(!FileExists(lib + "new\\a.dll") && !FileExists(lib + "new\\b.exe"),
           "the new files should have been deleted after copying\n");
    } else {
        expect_text(calls, ENSURE + fetch + "release\n", "server calls");
        ok(registrations == 0, "no registration expected, %d seen\n", registrations);
        ok(FileExists(lib + replacement.untouched), "%s should not have been handled\n",
           replacement.untouched);
        ok(FileExists(lib + "new\\a.dll") == (strcmp(replacement.untouched, "new\\a.dll") == 0),
           "new\\a.dll should be deleted once its copy was attempted\n");
    }
    ok(FileExists(lib + "patchlog.txt") == replacement.replaced,
       "the patch run should follow a successful replacement only\n");
    Unregister();
}

int main()
{
    for (const ParcelfetchCase &parcelfetchCase : parcelfetchCases)
        RunParcelfetchCase(parcelfetchCase);
    TestLongConfigLine();
    for (const ReplacementCase &replacement : replacementCases)
        RunReplacementCase(replacement);
    return TestSummary("Parcelfetch");
}
