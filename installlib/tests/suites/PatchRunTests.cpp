// Patch runs through Install: the engine double plays each case's script inside the progress
// dialog; the host records the result code and the trace lines, the double every answer and
// the dialog's bars and file label after each message.
#include "TestKit.h"

#include <string.h>

struct PatchCase {
    const char *name;
    const char *script; // install.rtp, played by the engine double; null: no package
    const char *hostOptions;
    const char *results; // one result code a line, one line per Install call
    const char *trace; // the whole debug output; null: not compared
    const char *engineLog; // the double's record; null: not compared
};

static const PatchCase patchCases[] = {
    {"four files",
     "msg 6 4\n"
     "msg 7 a.dat\nmsg 5 16384\nmsg 8\n"
     "msg 7 b.dat\nmsg 5 16384\nmsg 8\n"
     "msg 7 c.dat\nmsg 5 16384\nmsg 8\n"
     "msg 7 d.dat\nmsg 5 16384\nmsg 8\n"
     "result 0\n",
     "", "0\n",
     "Number of files to patch: 4\r\n"
     "File patch start: a.dat\r\n"
     "% Complete this file: 16384\r\n% Of this file completed: 16384.00\r\n"
     "Current file patch complete.\r\nOverall % Completed: 25.00\r\n"
     "File patch start: b.dat\r\n"
     "% Complete this file: 16384\r\n% Of this file completed: 16384.00\r\n"
     "Current file patch complete.\r\nOverall % Completed: 50.00\r\n"
     "File patch start: c.dat\r\n"
     "% Complete this file: 16384\r\n% Of this file completed: 16384.00\r\n"
     "Current file patch complete.\r\nOverall % Completed: 75.00\r\n"
     "File patch start: d.dat\r\n"
     "% Complete this file: 16384\r\n% Of this file completed: 16384.00\r\n"
     "Current file patch complete.\r\nOverall % Completed: 100.00\r\n",
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a.dat\n"
     "5 go file=16384 total=12 label=a.dat\n"
     "8 go file=32768 total=25 label=a.dat\n"
     "7 go file=0 total=25 label=b.dat\n"
     "5 go file=16384 total=37 label=b.dat\n"
     "8 go file=32768 total=50 label=b.dat\n"
     "7 go file=0 total=50 label=c.dat\n"
     "5 go file=16384 total=62 label=c.dat\n"
     "8 go file=32768 total=75 label=c.dat\n"
     "7 go file=0 total=75 label=d.dat\n"
     "5 go file=16384 total=87 label=d.dat\n"
     "8 go file=32768 total=100 label=d.dat\n"
     "end result=0\n"},
    // Single-precision shares add up to just under 100 with six files.
    {"six files",
     "msg 6 6\n"
     "msg 7 1\nmsg 8\nmsg 7 2\nmsg 8\nmsg 7 3\nmsg 8\n"
     "msg 7 4\nmsg 8\nmsg 7 5\nmsg 8\nmsg 7 6\nmsg 8\n"
     "result 0\n",
     "", "0\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=1\n8 go file=32768 total=16 label=1\n"
     "7 go file=0 total=16 label=2\n8 go file=32768 total=33 label=2\n"
     "7 go file=0 total=33 label=3\n8 go file=32768 total=50 label=3\n"
     "7 go file=0 total=50 label=4\n8 go file=32768 total=66 label=4\n"
     "7 go file=0 total=66 label=5\n8 go file=32768 total=83 label=5\n"
     "7 go file=0 total=83 label=6\n8 go file=32768 total=99 label=6\n"
     "end result=0\n"},
    {"every message id",
     "msg 0\nmsg 1 wh\nmsg 2 wt\nmsg 3 eh\nmsg 4 et\nmsg 6 3\nmsg 7 f.bin\nmsg 5 32768\n"
     "msg 5 32769\nmsg 8\nmsg 9 pm\nmsg 10 hm\nmsg 11 pc\nmsg 12 cm\nmsg 13\nmsg 15\nmsg 16\n"
     "msg 17 disk 2\nmsg 18\nmsg 19\nmsg 20\nmsg 21\nmsg 22\nmsg 4294967295\nresult 0\n",
     "", "0\n",
     "Unhandle message\r\n"
     "Warning message header: wh\r\n"
     "Warning message text: wt\r\n"
     "Error message header: eh\r\n"
     "Error message text: et\r\n"
     "Number of files to patch: 3\r\n"
     "File patch start: f.bin\r\n"
     "% Complete this file: 32768\r\n% Of this file completed: 32768.00\r\n"
     "% Complete this file: 32769\r\n% Of this file completed: 32769.00\r\n"
     "Current file patch complete.\r\nOverall % Completed: 33.33\r\n"
     "Progress message: pm\r\n"
     "Help message: hm\r\n"
     "Patch file comment: pc\r\n"
     "Copyright message: cm\r\n"
     "Patch file dialog.\r\n"
     "Password dialog.\r\n"
     "Invalid password alert.\r\n"
     "Next disk dialog: disk 2\r\n"
     "Invalid disk alert.\r\n"
     "Unhandle message\r\nUnhandle message\r\n"
     "Idle call-back\r\n"
     "Unhandle message\r\nUnhandle message\r\n",
     // 32768 moves both bars (the file is complete: 33 %), 32769 moves neither.
     "apply install.rtp mode=1\n"
     "0 go file=0 total=0 label=Current File\n"
     "1 go file=0 total=0 label=Current File\n"
     "2 go file=0 total=0 label=Current File\n"
     "3 go file=0 total=0 label=Current File\n"
     "4 go file=0 total=0 label=Current File\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=f.bin\n"
     "5 go file=32768 total=33 label=f.bin\n"
     "5 go file=32768 total=33 label=f.bin\n"
     "8 go file=32768 total=33 label=f.bin\n"
     "9 go file=32768 total=33 label=f.bin\n"
     "10 go file=32768 total=33 label=f.bin\n"
     "11 go file=32768 total=33 label=f.bin\n"
     "12 go file=32768 total=33 label=f.bin\n"
     "13 go file=32768 total=33 label=f.bin\n"
     "15 go file=32768 total=33 label=f.bin\n"
     "16 go file=32768 total=33 label=f.bin\n"
     "17 go file=32768 total=33 label=f.bin\n"
     "18 go file=32768 total=33 label=f.bin\n"
     "19 go file=32768 total=33 label=f.bin\n"
     "20 go file=32768 total=33 label=f.bin\n"
     "21 go file=32768 total=33 label=f.bin\n"
     "22 go file=32768 total=33 label=f.bin\n"
     "4294967295 go file=32768 total=33 label=f.bin\n"
     "end result=0\n"},
    {"engine failure 1", "msg 21\nresult 1\n", "", "3\n", "Idle call-back\r\n", nullptr},
    {"engine failure -1", "result -1\n", "", "3\n", "", nullptr},
    {"engine failure 7", "result 7\n", "", "3\n", "", nullptr},
    // A cancel is only honoured at the end of the file being patched.
    {"cancel button",
     "msg 6 2\nmsg 7 a\npost cancel\nmsg 21\nmsg 21\nmsg 21\nmsg 5 100\nmsg 8\nmsg 7 b\nmsg 5 5\n"
     "msg 8\nmsg 21\nresult 0\n",
     "", "8\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a\n"
     "post cancel\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "5 go file=100 total=0 label=a\n"
     "8 null file=32768 total=50 label=a\n"
     "7 null file=0 total=50 label=b\n"
     "5 null file=5 total=50 label=b\n"
     "8 null file=32768 total=100 label=b\n"
     "21 null file=32768 total=100 label=b\n"
     "end result=0\n"},
    {"escape key", "msg 6 1\nmsg 7 a\npost escape\nmsg 21\nmsg 21\nmsg 21\nmsg 8\nresult 0\n", "",
     "8\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a\n"
     "post escape\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "8 null file=32768 total=100 label=a\n"
     "end result=0\n"},
    {"close box", "msg 6 1\nmsg 7 a\npost close\nmsg 21\nmsg 21\nmsg 21\nmsg 8\nresult 0\n", "",
     "8\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a\n"
     "post close\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "8 null file=32768 total=100 label=a\n"
     "end result=0\n"},
    // The cancel wins over a successful engine even when no file end follows; the flag and the
    // dropped reply block stay for a second run in the same process.
    {"cancel without file end, twice", "msg 6 1\npost cancel\nmsg 21\nmsg 21\nmsg 21\nresult 0\n",
     "-calls 2", "8\n8\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "post cancel\n"
     "21 go file=0 total=0 label=Current File\n"
     "21 go file=0 total=0 label=Current File\n"
     "21 go file=0 total=0 label=Current File\n"
     "end result=0\n"
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "post cancel\n"
     "21 go file=0 total=0 label=Current File\n"
     "21 go file=0 total=0 label=Current File\n"
     "21 go file=0 total=0 label=Current File\n"
     "end result=0\n"},
    {"cancel then second run",
     "msg 6 1\nmsg 7 a\npost cancel\nmsg 21\nmsg 21\nmsg 21\nmsg 8\nmsg 21\nresult 0\n", "-calls 2",
     "8\n8\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a\n"
     "post cancel\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "8 null file=32768 total=100 label=a\n"
     "21 null file=32768 total=100 label=a\n"
     "end result=0\n"
     "apply install.rtp mode=1\n"
     "6 null file=0 total=0 label=Current File\n"
     "7 null file=0 total=0 label=a\n"
     "post cancel\n"
     "21 null file=0 total=0 label=a\n"
     "21 null file=0 total=0 label=a\n"
     "21 null file=0 total=0 label=a\n"
     "8 null file=32768 total=100 label=a\n"
     "21 null file=32768 total=100 label=a\n"
     "end result=0\n"},
    // After message 14 every answer is null, in this run and in a later one.
    {"invalid package", "msg 21\nmsg 14\nmsg 21\nmsg 1 w\nmsg 5 10\nresult 0\n", "-calls 2",
     "0\n0\n",
     "Idle call-back\r\nInvalid patch file alrt.\r\nIdle call-back\r\n"
     "Warning message header: w\r\n"
     "% Complete this file: 10\r\n% Of this file completed: 10.00\r\n"
     "Idle call-back\r\nInvalid patch file alrt.\r\nIdle call-back\r\n"
     "Warning message header: w\r\n"
     "% Complete this file: 10\r\n% Of this file completed: 10.00\r\n",
     "apply install.rtp mode=1\n"
     "21 go file=0 total=0 label=Current File\n"
     "14 null file=0 total=0 label=Current File\n"
     "21 null file=0 total=0 label=Current File\n"
     "1 null file=0 total=0 label=Current File\n"
     "5 null file=10 total=0 label=Current File\n"
     "end result=0\n"
     "apply install.rtp mode=1\n"
     "21 null file=0 total=0 label=Current File\n"
     "14 null file=0 total=0 label=Current File\n"
     "21 null file=0 total=0 label=Current File\n"
     "1 null file=0 total=0 label=Current File\n"
     "5 null file=10 total=0 label=Current File\n"
     "end result=0\n"},
    {"missing package", nullptr, "", "3\n", "Invalid patch file alrt.\r\n",
     "apply install.rtp mode=1\n"
     "14 null file=0 total=0 label=Current File\n"
     "end result=1\n"},
    // A package that announces no file gives every file a share of 0 instead of dividing by 0.
    {"no files announced", "msg 6 0\nmsg 7 a\nmsg 5 16384\nmsg 8\nresult 0\n", "", "0\n",
     "Number of files to patch: 0\r\n"
     "File patch start: a\r\n"
     "% Complete this file: 16384\r\n% Of this file completed: 16384.00\r\n"
     "Current file patch complete.\r\nOverall % Completed: 0.00\r\n",
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a\n"
     "5 go file=16384 total=0 label=a\n"
     "8 go file=32768 total=0 label=a\n"
     "end result=0\n"},
    // Messages without their data: texts read as empty, a missing value or count is traced as 0
    // and changes neither the bars nor the progress values.
    {"data missing",
     "msg 6 4\nmsg 7 a\nmsg 5 16384\nnull 5\nnull 6\nmsg 8\nmsg 1\nmsg 2\nmsg 3\nmsg 4\nmsg 7\n"
     "msg 9\nmsg 10\nmsg 11\nmsg 12\nmsg 17\nresult 0\n",
     "", "0\n",
     "Number of files to patch: 4\r\n"
     "File patch start: a\r\n"
     "% Complete this file: 16384\r\n% Of this file completed: 16384.00\r\n"
     "% Complete this file: 0\r\n% Of this file completed: 0.00\r\n"
     "Number of files to patch: 0\r\n"
     "Current file patch complete.\r\nOverall % Completed: 25.00\r\n"
     "Warning message header: \r\n"
     "Warning message text: \r\n"
     "Error message header: \r\n"
     "Error message text: \r\n"
     "File patch start: \r\n"
     "Progress message: \r\n"
     "Help message: \r\n"
     "Patch file comment: \r\n"
     "Copyright message: \r\n"
     "Next disk dialog: \r\n",
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a\n"
     "5 go file=16384 total=12 label=a\n"
     "5 go file=16384 total=12 label=a\n"
     "6 go file=16384 total=12 label=a\n"
     "8 go file=32768 total=25 label=a\n"
     "1 go file=32768 total=25 label=a\n"
     "2 go file=32768 total=25 label=a\n"
     "3 go file=32768 total=25 label=a\n"
     "4 go file=32768 total=25 label=a\n"
     "7 go file=0 total=25 label=\n"
     "9 go file=0 total=25 label=\n"
     "10 go file=0 total=25 label=\n"
     "11 go file=0 total=25 label=\n"
     "12 go file=0 total=25 label=\n"
     "17 go file=0 total=25 label=\n"
     "end result=0\n"},
    // Values above 32768 move neither bar, not even to where the bars would clamp them.
    {"file progress above full",
     "msg 6 4\nmsg 7 a\nmsg 5 16384\nmsg 5 65535\nmsg 5 32769\nmsg 5 32767\nmsg 8\nresult 0\n", "",
     "0\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a\n"
     "5 go file=16384 total=12 label=a\n"
     "5 go file=16384 total=12 label=a\n"
     "5 go file=16384 total=12 label=a\n"
     "5 go file=32767 total=24 label=a\n"
     "8 go file=32768 total=25 label=a\n"
     "end result=0\n"},
    // Commands are compared as a whole: a notification or accelerator carrying the ids 2 or 1
    // in its low word neither cancels nor ends the dialog.
    {"command with a high word",
     "msg 6 1\nmsg 7 a\npost command 65538\nmsg 21\nmsg 21\nmsg 21\npost command 65537\n"
     "msg 21\nmsg 21\nmsg 21\nmsg 8\nresult 0\n",
     "", "0\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "7 go file=0 total=0 label=a\n"
     "post command 65538\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "post command 65537\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "21 go file=0 total=0 label=a\n"
     "8 go file=32768 total=100 label=a\n"
     "end result=0\n"},
    // A message taken out of the queue between the pump's look and its removal was handled by
    // whoever took it; the pump must not handle its stale copy once more.
    {"message taken during the look",
     "msg 6 1\nmsg 21\nmsg 21\nmsg 21\npost taken\nmsg 21\ntaken\nmsg 21\nmsg 21\ntaken\n"
     "result 0\n",
     "", "0\n", nullptr,
     "apply install.rtp mode=1\n"
     "6 go file=0 total=0 label=Current File\n"
     "21 go file=0 total=0 label=Current File\n"
     "21 go file=0 total=0 label=Current File\n"
     "21 go file=0 total=0 label=Current File\n"
     "post taken\n"
     "21 go file=0 total=0 label=Current File\n"
     "taken dispatched=1\n"
     "21 go file=0 total=0 label=Current File\n"
     "21 go file=0 total=0 label=Current File\n"
     "taken dispatched=1\n"
     "end result=0\n"},
    // Without the progress-bar class the dialog cannot be created and the engine is not called.
    {"no progress class", "msg 21\nresult 0\n", "-noprogressclass", "-1\n", "", ""},
};

static std::string LongTraceLine(const char *prefix)
{
    std::string line = prefix;
    line.append(1023 - line.size() - 2, 'x');
    return line + "\r\n";
}

static void RunPatchCase(const PatchCase &patchCase)
{
    SetTestContext(patchCase.name);
    const std::string folder = PrepareScenarioFolder("patchrun", patchCase.name);
    CopyArtifact("Parcelfetch.dll", folder);
    CopyArtifact("PATCHW32.dll", folder);
    if (patchCase.script)
        WriteTextFile(folder + "install.rtp", patchCase.script);
    HostOptions options;
    options.options = patchCase.hostOptions;
    const HostRun run = RunHost("Install", folder + "Parcelfetch.dll", folder, options);
    expect_text(run.results, patchCase.results, "result codes");
    if (patchCase.trace)
        expect_text(run.trace, patchCase.trace, "trace");
    if (patchCase.engineLog)
        expect_text(ReadTextFile(folder + "patchlog.txt"), patchCase.engineLog, "engine record");
    ExpectNoLeftoverProcesses();
}

// Engine texts longer than a trace line are cut; every line still ends in \r\n.
static void TestLongEngineTexts()
{
    SetTestContext("long engine texts");
    const std::string folder = PrepareScenarioFolder("patchrun", "long texts");
    CopyArtifact("Parcelfetch.dll", folder);
    CopyArtifact("PATCHW32.dll", folder);
    WriteTextFile(folder + "install.rtp", "long 1 2000\nlong 7 5000\nlong 17 1001\nmsg 21\n");
    const HostRun run = RunHost("Install", folder + "Parcelfetch.dll", folder, HostOptions());
    expect_text(run.results, "0\n", "result codes");
    std::string disk = "Next disk dialog: ";
    disk.append(1001, 'x');
    disk = disk.substr(0, 1021) + "\r\n";
    expect_text(run.trace,
                LongTraceLine("Warning message header: ") + LongTraceLine("File patch start: ")
                    + disk + "Idle call-back\r\n",
                "trace");
    const std::string log = ReadTextFile(folder + "patchlog.txt");
    ok(log.find("7 go file=0 total=0 label=xxxxxxxxxx") != std::string::npos,
       "the long file name should reach the label; record: %s\n", log.c_str());
    ExpectNoLeftoverProcesses();
}

int main()
{
    for (const PatchCase &patchCase : patchCases)
        RunPatchCase(patchCase);
    TestLongEngineTexts();
    return TestSummary("PatchRun");
}
