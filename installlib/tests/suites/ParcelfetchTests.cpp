// The Parcelfetch export end to end: "Config.Ins", the Webpatch double registered in Wine's
// registry as an in-process COM server, the replacement of the server's files, and the patch
// run that follows. Each case runs in a folder of its own: the library with the doubles in
// lib\, the host started from its own folder with the case folder as its current folder. The
// host records the library's pauses and file copies; a case compares them as a summary in
// which a run of equal values reads "250x80".
#include "TestKit.h"

#include <string.h>

static const char ClassKey[] = "CLSID\\{5CF5AA9E-6A4D-11D3-8576-00E02922FA40}";

static const char FiveLines[]
    = "value one\r\nvalue two\r\nvalue three\r\nvalue four\r\nvalue five\r\n";
static const char PlainPatch[] = "msg 6 1\nmsg 7 a.dat\nmsg 8\nresult 0\n";
// As the config of a case: "Config.Ins" is a folder, present but not openable as a file.
static const char ConfigFolder[] = "<folder>";

// What EnsureServer does with a server that works: create, ask for the interface, release.
#define ENSURE "create\nquery\nrelease\n"
// The texts handed over by FetchPackage, then the three questions about replacement.
#define FETCH(v1, v2, v3, v4, v5)                                                                  \
    "create\nquery\n20 Parcelfetch.dll\n16 {lib}\n14 {lib}/Download\n24 " v1 "\n26 " v2 "\n8 " v3  \
    "\n10 " v4 "\n12 " v5 "\n27\n30\n18\n"
#define FETCH_FIVE FETCH("value one", "value two", "value three", "value four", "value five")
#define DOWNLOAD "29 Install 1\nrelease\n"
#define NOT_RUNNING "create\nrun failed\nrelease\n"
#define QUERY_FAILS "create\nquery failed\nrelease\n"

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
    const char *pauses; // the library's pauses; null: not compared
    bool hostInLibrary; // the host runs from the library folder (spelt in capitals)
};

static const ParcelfetchCase parcelfetchCases[] = {
    // After the call nothing is left of the library's COM apartment on the host's thread.
    {"fetched and applied", FiveLines, "package download.rtp\n", true, nullptr, "-com none",
     "0\ncom 00000000\n", ENSURE FETCH_FIVE DOWNLOAD, 0, true, "", false},
    {"config missing", nullptr, "", true, PlainPatch, "", "5\n", "", 0, false, "", false},
    {"config not openable", ConfigFolder, "", true, PlainPatch, "", "5\n", "", 0, false, "", false},
    {"config empty", "", "", true, PlainPatch, "", "6\n", "", 0, false, "", false},
    {"config of two lines", "one\r\ntwo\r\n", "", true, PlainPatch, "", "6\n", "", 0, false, "",
     false},
    // Three lines are enough; values 4 and 5 only come together.
    {"config of three lines", "one\r\ntwo\r\nthree", "", true, PlainPatch, "", "0\n",
     ENSURE FETCH("one", "two", "three", "", "") DOWNLOAD, 0, true, "", false},
    {"config of four lines", "one\r\ntwo\r\nthree\r\nfour\r\n", "", true, PlainPatch, "", "0\n",
     ENSURE FETCH("one", "two", "three", "", "") DOWNLOAD, 0, true, "", false},
    // Blanks are trimmed (tabs stay), later lines are ignored, bytes are widened as they are.
    {"config values trimmed",
     "  abc def  \r\n\tleading tab\r\n    \r\ncaf\xE9 \xFF\r\nfive\r\nsix\r\n", "", true,
     PlainPatch, "", "0\n",
     ENSURE FETCH("abc def", "\\x09leading tab", "", "caf\\xE9 \\xFF", "five") DOWNLOAD, 0, true,
     "", false},
    {"download fails", FiveLines, "download 0\n", true, PlainPatch, "", "2\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, false, "", false},
    {"engine failure", FiveLines, "", true, "result 1\n", "", "3\n", ENSURE FETCH_FIVE DOWNLOAD, 0,
     true, "", false},
    {"cancelled", FiveLines, "", true,
     "msg 6 1\nmsg 7 a\npost cancel\nmsg 21\nmsg 21\nmsg 21\nmsg 8\nresult 0\n", "", "8\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, true, "", false},
    {"no progress class", FiveLines, "", true, PlainPatch, "-noprogressclass", "-1\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, false, "", false},
    // Five failed creations, each followed by a hidden registration start and a pause of
    // 500 ms, and no dialog; COM is uninitialised on this path too.
    {"server never creatable", FiveLines, "register no\n", false, PlainPatch, "-com none",
     "1\ncom 00000000\n", "", 5, false, "500x5", false},
    {"server registered on demand", FiveLines, "", false, PlainPatch, "", "0\n",
     ENSURE FETCH_FIVE DOWNLOAD, -1, true, nullptr, false},
    // An object that cannot be put into the running state, or refuses the interface with
    // anything but E_NOINTERFACE, is not a server.
    {"server does not run", FiveLines, "run fail\n", true, PlainPatch, "", "1\n",
     NOT_RUNNING NOT_RUNNING NOT_RUNNING NOT_RUNNING NOT_RUNNING, 5, false, "500x5", false},
    {"interface query fails", FiveLines, "query fail\n", true, PlainPatch, "", "1\n",
     QUERY_FAILS QUERY_FAILS QUERY_FAILS QUERY_FAILS QUERY_FAILS, 5, false, "500x5", false},
    // E_NOINTERFACE counts as created; with no interface the patch run follows at once.
    {"creation without interface", FiveLines, "create nointerface\n", true, PlainPatch, "", "0\n",
     "create refused\ncreate refused\n", 0, true, "", false},
    {"interface refused", FiveLines, "query nointerface\n", true, PlainPatch, "", "0\n",
     "create\nquery refused\nrelease\ncreate\nquery refused\nrelease\n", 0, true, "", false},
    // A failing call ends the download step as a success: the patch run still follows.
    {"call fails", FiveLines, "fail 26\n", true, PlainPatch, "", "0\n",
     ENSURE "create\nquery\n20 Parcelfetch.dll\n16 {lib}\n14 {lib}/Download\n24 value one\n"
            "26 value two\nrelease\n",
     0, true, "", false},
    {"download call fails", FiveLines, "fail 29\ndownload 0\n", true, PlainPatch, "", "0\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, true, "", false},
    // A host thread in the multi-threaded apartment refuses the library's single-threaded
    // one; the host's own initialisation must survive the call (S_FALSE afterwards). The
    // apartment-threaded server is then reached through COM's marshalling, which has no
    // proxy for the server's interface: it counts as no interface.
    {"host thread multi-threaded", FiveLines, "", true, PlainPatch, "-com mta", "0\ncom 00000001\n",
     "create\nrelease\ncreate\nrelease\n", 0, true, "", false},
    // The host already runs from the library folder: it is not copied onto itself.
    {"host in the library folder", FiveLines, "", true, PlainPatch, "", "0\n",
     ENSURE FETCH_FIVE DOWNLOAD, 0, true, "", true},
};

static void WriteIfGiven(const std::string &path, const char *text)
{
    if (text == ConfigFolder)
        MakeFolder(path);
    else if (text)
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

// Calls handle(line) for each line of the text, without its line end.
template<typename Handler> static void ForEachLine(const std::string &text, Handler handle)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        handle(text.substr(start, end - start));
        start = end + 1;
    }
}

// Registration lines are written by separate processes at their own pace: count them apart.
// Every registration start must have asked for a hidden window.
static std::string CallsWithoutRegistrations(const std::string &log, int *registrations)
{
    std::string calls;
    *registrations = 0;
    ForEachLine(log, [&](const std::string &line) {
        if (line.compare(0, 9, "regserver") != 0) {
            calls += line + "\n";
            return;
        }
        ++*registrations;
        ok(line.size() > 7 && line.compare(line.size() - 7, 7, " show=0") == 0,
           "the registration should run hidden: %s\n", line.c_str());
    });
    return calls;
}

// The values of the recorded calls of one kind ("sleep", "copy"), runs of equal values as
// "valuexN", separated by blanks.
static std::string CallSummary(const std::string &calls, const std::string &kind)
{
    std::string summary;
    std::string last;
    int repeats = 0;
    auto flush = [&]() {
        if (repeats == 0)
            return;
        summary += (summary.empty() ? "" : " ") + last;
        if (repeats > 1)
            summary += "x" + std::to_string(repeats);
    };
    ForEachLine(calls, [&](const std::string &line) {
        if (line.compare(0, kind.size() + 1, kind + " ") != 0)
            return;
        const std::string value = line.substr(kind.size() + 1);
        if (value == last) {
            ++repeats;
            return;
        }
        flush();
        last = value;
        repeats = 1;
    });
    flush();
    return summary;
}

struct Scenario {
    std::string folder;
    std::string lib; // library folder, no trailing backslash
    std::string server; // folder of the Webpatch doubles, with a trailing backslash
};

static void RegisterServer(const Scenario &scenario, const char *script, bool registered)
{
    for (const char *artifact : {"webpatch.exe", "WebpatchServer.dll"})
        CopyArtifact(artifact, scenario.server);
    WriteIfGiven(scenario.server + "webpatch.txt", script);
    Unregister();
    if (registered) {
        ok(RunAndWait("\"" + scenario.server + "webpatch.exe\" -regserver", scenario.server),
           "the server could not be registered\n");
        DeleteFileA((scenario.server + "webpatch.log").c_str());
    }
}

static Scenario PrepareScenario(const char *name, const char *server, bool registered)
{
    Scenario scenario;
    scenario.folder = PrepareScenarioFolder("parcelfetch", name);
    scenario.lib = scenario.folder + "lib";
    scenario.server = scenario.lib + "\\";
    CreateDirectoryA(scenario.lib.c_str(), nullptr);
    for (const char *artifact : {"Parcelfetch.dll", "PATCHW32.dll"})
        CopyArtifact(artifact, scenario.server);
    RegisterServer(scenario, server, registered);
    return scenario;
}

// Runs the export through the host and returns the server's calls (registrations counted apart).
static std::string RunParcelfetch(const Scenario &scenario, const HostOptions &options,
                                  const char *results, int *registrations, HostRun *run)
{
    *run = RunHost("Parcelfetch", scenario.lib + "\\Parcelfetch.dll", scenario.folder, options);
    ExpectNoLeftoverProcesses();
    expect_text(run->results, results, "result codes");
    return CallsWithoutRegistrations(ReadTextFile(scenario.server + "webpatch.log"), registrations);
}

static void ExpectPauses(const HostRun &run, const char *pauses)
{
    if (pauses)
        expect_text(CallSummary(run.calls, "sleep"), pauses, "pauses of the library");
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
    std::string hostFolder;
    if (parcelfetchCase.hostInLibrary) {
        ok(CopyFileA((ArtifactFolder() + "..\\host\\host.exe").c_str(), (lib + "host.exe").c_str(),
                     FALSE),
           "cannot copy the host\n");
        hostFolder = CharUpperA(&std::string(lib)[0]);
        options.hostFolder = hostFolder.c_str();
    }
    int registrations = 0;
    HostRun run;
    const std::string calls
        = RunParcelfetch(scenario, options, parcelfetchCase.results, &registrations, &run);
    if (parcelfetchCase.calls)
        expect_text(calls, ReplaceAll(parcelfetchCase.calls, "{lib}", scenario.lib),
                    "server calls");
    if (parcelfetchCase.registrations < 0)
        ok(registrations > 0, "the server should have been registered\n");
    else
        ok(registrations == parcelfetchCase.registrations,
           "%d registration starts expected, %d seen\n", parcelfetchCase.registrations,
           registrations);
    ok(FileExists(lib + "patchlog.txt") == parcelfetchCase.patchRun,
       parcelfetchCase.patchRun ? "the package should have been applied\n"
                                : "no patch run was expected\n");
    ExpectPauses(run, parcelfetchCase.pauses);
    // The host's executable is copied into the library folder before Config.Ins is read.
    ok(FileExists(lib + "host.exe"), "the host should have been copied into the library folder\n");
    expect_text(CallSummary(run.calls, "copy"), parcelfetchCase.hostInLibrary ? "" : "host.exe",
                "file copies");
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

struct LibraryPathCase {
    const char *name;
    size_t folderLength; // characters of the library folder
    const char *results;
    bool downloaded; // false: the server is handed nothing and no patch run follows
    bool serverChecked; // false: the library stops before the server is created
};

// The download step takes the library path with at most 259 characters: a longer path is cut
// in its file name (here 250 + 1 + 15 = 266 characters, cut to "Parcelfe"), and only a folder
// that then stays whole and leaves room for "/Download" is usable.
static const LibraryPathCase libraryPathCases[] = {
    {"library path cut in its file name", 250, "0\n", true, true},
    {"download folder too long", 251, "2\n", false, true},
    // Too long to become the current folder: the settings and the server's program would come
    // from the host's folder. Cut to 259 characters, the path would name a parent folder.
    {"library folder too long", 300, "2\n", false, false},
};

// A folder of exactly `length` characters below base (no trailing backslash), made of parts of
// at most 200 characters.
static std::string MakeLongFolder(std::string folder, size_t length)
{
    MakeFolder(folder);
    while (folder.size() < length) {
        folder += '\\';
        const size_t left = length - folder.size();
        const size_t part = left <= 200 ? left : left - 200 < 2 ? left - 2 : 200;
        folder.append(part, 'f');
        MakeFolder(folder);
    }
    return folder;
}

static void RunLibraryPathCase(const LibraryPathCase &pathCase)
{
    SetTestContext(pathCase.name);
    Scenario scenario;
    scenario.folder = PrepareScenarioFolder("parcelfetch", pathCase.name);
    scenario.server = scenario.folder + "srv\\";
    MakeFolder(scenario.server);
    scenario.lib = MakeLongFolder(scenario.folder + "lib", pathCase.folderLength);
    ok(scenario.lib.size() == pathCase.folderLength, "library folder of %u characters\n",
       static_cast<unsigned>(scenario.lib.size()));
    const std::string lib = scenario.lib + "\\";
    for (const char *artifact : {"Parcelfetch.dll", "PATCHW32.dll"})
        CopyArtifact(artifact, lib);
    RegisterServer(scenario, "", true);
    WriteTextFile(lib + "Config.Ins", FiveLines);
    WriteTextFile(lib + "install.rtp", PlainPatch);
    // Settings in the host's folder, which a library folder too long to become the current
    // one must not take.
    WriteTextFile(scenario.folder + "Config.Ins", FiveLines);

    int registrations = 0;
    HostRun run;
    const std::string calls
        = RunParcelfetch(scenario, HostOptions(), pathCase.results, &registrations, &run);
    std::string expected = pathCase.serverChecked ? ENSURE : "";
    if (pathCase.downloaded) {
        const std::string cutName = std::string("Parcelfetch.dll").substr(0, 258 - lib.size() + 1);
        expected += ReplaceAll(ReplaceAll(FETCH_FIVE DOWNLOAD, "{lib}", scenario.lib),
                               "20 Parcelfetch.dll", "20 " + cutName);
    }
    expect_text(calls, expected, "server calls");
    ok(FileExists(lib + "patchlog.txt") == pathCase.downloaded,
       pathCase.downloaded ? "the package should have been applied\n"
                           : "no patch run was expected\n");
    Unregister();
}

struct ReplacementCase {
    const char *name;
    const char *list; // {lib}: library folder
    const char *target; // the folder the server names; {pad}: letters up to targetLength
    size_t targetLength;
    const char *copies[3]; // expected destinations below the library folder
    const char *server; // further script lines; {lib}: library folder
    const char *hostOptions;
    const char *results;
    int rounds; // replacement rounds done; 0: the step failed in the first one
    const char *untouched; // a new file neither copied nor deleted when the step failed
    const char *pauses;
};

#define LONG_NAME                                                                                  \
    "folder-name-of-fifty-characters-000000000000000000"                                           \
    "folder-name-of-fifty-characters-111111111111111111"                                           \
    "folder-name-of-fifty-characters-222222222222222222"                                           \
    "folder-name-of-fifty-characters-333333333333333333"

#define LONG_ENTRY LONG_NAME LONG_NAME LONG_NAME LONG_NAME LONG_NAME LONG_NAME LONG_NAME ".dll"

// The server's process is ended at the first check (250 ms), each copied file is followed by
// a pause of 1000 ms, the registration by one of 500 ms.
static const ReplacementCase replacementCases[] = {
    {"replacement into folder with backslash",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv\\",
     0,
     {"srv\\a.dll", "srv\\b.exe"},
     "",
     "",
     "0\n",
     1,
     nullptr,
     "250 1000x2 500"},
    // No separator is added: the file names are glued to the folder's name.
    {"replacement into folder without backslash",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv",
     0,
     {"srva.dll", "srvb.exe"},
     "",
     "",
     "0\n",
     1,
     nullptr,
     "250 1000x2 500"},
    {"replacement list with two bars in a row",
     "{lib}\\new\\a.dll||{lib}/new/b.exe",
     "{lib}\\srv\\",
     0,
     {"srv\\a.dll", "srv\\b.exe"},
     "",
     "",
     "0\n",
     1,
     nullptr,
     "250 1000x2 500"},
    // The replaced server asks once more: a second round, then the download.
    {"second replacement round",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv\\",
     0,
     {"srv\\a.dll", "srv\\b.exe", "srv\\c.dll"},
     "replace {lib}\\new\\c.dll\n",
     "",
     "0\n",
     2,
     nullptr,
     "250 1000x2 500 250 1000 500"},
    // The server process never leaves the still-active state: 80 checks (20 s), then 2.
    {"server process never ends",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv\\",
     0,
     {},
     "process stuck\n",
     "",
     "2\n",
     0,
     "new\\a.dll",
     "250x80"},
    // A process whose termination hangs: ended by the 80th check is too late, by the 79th in
    // time.
    {"server process ends at the 80th check",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv\\",
     0,
     {},
     "",
     "-resist 80",
     "2\n",
     0,
     "new\\a.dll",
     "250x80"},
    {"server process ends at the 79th check",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv\\",
     0,
     {"srv\\a.dll", "srv\\b.exe"},
     "",
     "-resist 79",
     "0\n",
     1,
     nullptr,
     "250x79 1000x2 500"},
    // An in-process server names the host's own process: it is not ended (no check).
    {"server in the host's process",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\srv\\",
     0,
     {"srv\\a.dll", "srv\\b.exe"},
     "process own\n",
     "",
     "0\n",
     1,
     nullptr,
     "1000x2 500"},
    // A target folder that does not fit the 260-character buffer is not cut: nothing is copied,
    // not even for an entry that names a folder, whose destination would be the cut folder.
    {"replacement target folder too long",
     "{lib}\\new\\|{lib}\\new\\a.dll",
     "{lib}\\" LONG_NAME "\\",
     0,
     {},
     "",
     "",
     "2\n",
     0,
     "new\\a.dll",
     "250"},
    {"replacement destination too long",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\{pad}\\",
     257,
     {},
     "",
     "",
     "2\n",
     0,
     "new\\a.dll",
     "250"},
    {"replacement list entry too long",
     "{lib}\\new\\" LONG_ENTRY "|{lib}\\new\\a.dll",
     "{lib}\\srv\\",
     0,
     {},
     "",
     "",
     "2\n",
     0,
     "new\\a.dll",
     "250"},
    // A file that cannot be copied in 80 attempts, 250 ms apart: its source is deleted all the
    // same, the rest of the list is left, and the step fails.
    {"replacement file not copyable",
     "{lib}\\new\\a.dll|{lib}\\new\\b.exe",
     "{lib}\\missing\\",
     0,
     {},
     "",
     "",
     "2\n",
     0,
     "new\\b.exe",
     "250x81 1000"},
};

static std::string PadTo(const std::string &text, size_t length)
{
    const size_t at = text.find("{pad}");
    if (at == std::string::npos)
        return text;
    const size_t letters = length + 5 > text.size() ? length + 5 - text.size() : 0;
    return text.substr(0, at) + std::string(letters, 'p') + text.substr(at + 5);
}

static void RunReplacementCase(const ReplacementCase &replacement)
{
    SetTestContext(replacement.name);
    Scenario scenario = PrepareScenario(replacement.name, "", true);
    const std::string lib = scenario.lib + "\\";
    const std::string target
        = PadTo(ReplaceAll(replacement.target, "{lib}", scenario.lib), replacement.targetLength);
    if (replacement.targetLength)
        ok(target.size() == replacement.targetLength, "target folder of %u characters\n",
           static_cast<unsigned>(target.size()));
    const std::string server = "replace " + ReplaceAll(replacement.list, "{lib}", scenario.lib)
        + "\ntarget " + target + "\n" + ReplaceAll(replacement.server, "{lib}", scenario.lib);
    WriteTextFile(lib + "webpatch.txt", server);
    WriteTextFile(lib + "Config.Ins", FiveLines);
    WriteTextFile(lib + "install.rtp", PlainPatch);
    CreateDirectoryA((lib + "new").c_str(), nullptr);
    CreateDirectoryA((lib + "srv").c_str(), nullptr);
    for (const char *name : {"a.dll", "b.exe", "c.dll"})
        WriteTextFile(lib + "new\\" + name, name);

    HostOptions options;
    options.options = replacement.hostOptions;
    options.timeoutMs = 90000;
    int registrations = 0;
    HostRun run;
    const std::string calls
        = RunParcelfetch(scenario, options, replacement.results, &registrations, &run);
    const std::string fetch = ReplaceAll(FETCH_FIVE, "{lib}", scenario.lib);
    std::string expectedCalls = ENSURE;
    for (int round = 0; round < replacement.rounds; ++round)
        expectedCalls += fetch + "release\n";
    expectedCalls += replacement.rounds > 0 ? fetch + DOWNLOAD : fetch + "release\n";
    expect_text(calls, expectedCalls, "server calls");
    ok(registrations == replacement.rounds, "%d registrations expected, %d seen\n",
       replacement.rounds, registrations);
    ExpectPauses(run, replacement.pauses);
    if (replacement.rounds > 0) {
        for (const char *copy : replacement.copies) {
            if (copy)
                expect_text(ReadTextFile(lib + copy), copy + strlen(copy) - 5, copy);
        }
        ok(!FileExists(lib + "new\\a.dll") && !FileExists(lib + "new\\b.exe"),
           "the new files should have been deleted after copying\n");
    } else {
        ok(FileExists(lib + replacement.untouched), "%s should not have been handled\n",
           replacement.untouched);
        ok(FileExists(lib + "new\\a.dll") == (strcmp(replacement.untouched, "new\\a.dll") == 0),
           "new\\a.dll should be deleted once its copy was attempted\n");
    }
    ok(FileExists(lib + "patchlog.txt") == (replacement.rounds > 0),
       "the patch run should follow a successful replacement only\n");
    Unregister();
}

int main()
{
    for (const ParcelfetchCase &parcelfetchCase : parcelfetchCases)
        RunParcelfetchCase(parcelfetchCase);
    TestLongConfigLine();
    for (const LibraryPathCase &pathCase : libraryPathCases)
        RunLibraryPathCase(pathCase);
    for (const ReplacementCase &replacement : replacementCases)
        RunReplacementCase(replacement);
    return TestSummary("Parcelfetch");
}
