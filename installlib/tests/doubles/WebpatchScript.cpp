#include "WebpatchScript.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void ModuleFolder(HMODULE module, char *folder, size_t size)
{
    GetModuleFileNameA(module, folder, static_cast<DWORD>(size));
    char *separator = strrchr(folder, '\\');
    if (separator)
        separator[1] = '\0';
}

static void CopyValue(char *buffer, size_t size, const char *value)
{
    snprintf(buffer, size, "%s", value);
}

void ReadWebpatchScript(const char *folder, WebpatchScript *script)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%swebpatch.txt", folder);
    FILE *file = fopen(path, "rb");
    if (!file)
        return;
    char line[4096];
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\r\n")] = '\0';
        char *value = strchr(line, ' ');
        if (!value)
            continue;
        *value++ = '\0';
        if (strcmp(line, "register") == 0)
            script->registers = strcmp(value, "no") != 0;
        else if (strcmp(line, "create") == 0)
            script->createRefused = strcmp(value, "nointerface") == 0;
        else if (strcmp(line, "query") == 0) {
            script->queryRefused = strcmp(value, "nointerface") == 0;
            script->queryFails = strcmp(value, "fail") == 0;
        } else if (strcmp(line, "run") == 0)
            script->runFails = strcmp(value, "fail") == 0;
        else if (strcmp(line, "fail") == 0)
            script->failingPosition = atoi(value);
        else if (strcmp(line, "download") == 0)
            script->downloadResult = atol(value);
        else if (strcmp(line, "package") == 0)
            CopyValue(script->package, sizeof script->package, value);
        else if (strcmp(line, "replace") == 0
                 && script->replacementRounds < WebpatchScript::MaxRounds)
            CopyValue(script->replacementList[script->replacementRounds++],
                      sizeof script->replacementList[0], value);
        else if (strcmp(line, "target") == 0)
            CopyValue(script->targetFolder, sizeof script->targetFolder, value);
        else if (strcmp(line, "process") == 0) {
            script->processStuck = strcmp(value, "stuck") == 0;
            script->ownProcess = strcmp(value, "own") == 0;
        }
    }
    fclose(file);
}

void RecordCall(const char *folder, const char *format, ...)
{
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%swebpatch.log", folder);
    // Several processes append to the log; retry while another one holds it.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = CreateFileA(path, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            Sleep(10);
    }
    if (file == INVALID_HANDLE_VALUE)
        return;
    char line[8192];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    strcat(line, "\n");
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(file);
}

void EscapeText(const WCHAR *text, char *buffer, size_t size)
{
    size_t used = 0;
    buffer[0] = '\0';
    for (; text && *text && used + 8 < size; ++text) {
        const unsigned code = *text;
        if (code >= 32 && code < 127)
            used += snprintf(buffer + used, size - used, "%c", static_cast<char>(code));
        else if (code <= 0xFF)
            used += snprintf(buffer + used, size - used, "\\x%02X", code);
        else
            used += snprintf(buffer + used, size - used, "\\u%04X", code);
    }
}
