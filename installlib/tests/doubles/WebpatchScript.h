// Script and call record shared by the Webpatch doubles (webpatch.exe and its in-process
// server WebpatchServer.dll). Both live in one folder and keep their files there:
//   webpatch.txt  the script, one "key value" a line:
//                 register no | create nointerface | query nointerface | query fail |
//                 run fail | fail <position> | download <n> | package <file> |
//                 replace <list> (once per replacement round, in order) | target <folder> |
//                 process stuck | process own
//   webpatch.log  every registration start and every call with its arguments
#pragma once

#include <windows.h>

// {5CF5AA9E-6A4D-11D3-8576-00E02922FA40}
static const CLSID WebpatchClassId
    = {0x5CF5AA9E, 0x6A4D, 0x11D3, {0x85, 0x76, 0x00, 0xE0, 0x29, 0x22, 0xFA, 0x40}};
static const char WebpatchClassKey[] = "CLSID\\{5CF5AA9E-6A4D-11D3-8576-00E02922FA40}";

struct WebpatchScript {
    bool registers = true;
    bool createRefused = false;
    bool queryRefused = false;
    bool queryFails = false; // a failure other than E_NOINTERFACE
    bool runFails = false; // the object's IRunnableObject::Run fails
    int failingPosition = -1;
    long downloadResult = 1;
    char package[MAX_PATH] = "";
    enum { MaxRounds = 3 };
    char replacementList[MaxRounds][2048] = {};
    int replacementRounds = 0;
    char targetFolder[2048] = "";
    bool processStuck = false;
    bool ownProcess = false; // reports the process it runs in, as an in-process server would
};

// The folder of the given module (null: the program), with a trailing backslash.
void ModuleFolder(HMODULE module, char *folder, size_t size);

// Reads webpatch.txt from the folder; missing keys keep their defaults.
void ReadWebpatchScript(const char *folder, WebpatchScript *script);

// Appends one line to webpatch.log in the folder.
void RecordCall(const char *folder, const char *format, ...);

// Writes a COM text as 8-bit text: printable ASCII as it is, every other character as \xNN
// (up to 255) or \uNNNN.
void EscapeText(const WCHAR *text, char *buffer, size_t size);
