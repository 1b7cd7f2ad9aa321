// The library's resources (dialog 129, the string table in twelve languages) read from the
// built DLL, its export ordinals as the loader sees them, and the progress dialog's behaviour:
// language of its texts, placement, Enter, a quit message, forced repaints.
#include "TestKit.h"

#include <algorithm>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Resource types by number (RT_STRING and RT_DIALOG are 8-bit names here).
static const LPCWSTR StringResource = MAKEINTRESOURCEW(6);
static const LPCWSTR DialogResource = MAKEINTRESOURCEW(5);

static const WORD English[] = {0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809};
static const WORD French[] = {0x040C, 0x080C, 0x0C0C, 0x100C};
static const WORD Italian[] = {0x0410, 0x0810};

struct StringCase {
    UINT id;
    const wchar_t *english;
    const wchar_t *french; // null: as English
    const wchar_t *italian;
};

static const StringCase stringCases[] = {
    {101, L"&About Quillmark...", nullptr, L"&About Quillmark..."},
    {103, L"Windows sockets initialization failed.", nullptr,
     L"Inizializzazione dei sockets di Windows fallita."},
    {104,
     L"Parcelfetch cannot register the COM object Webpatch.Exe. Please, verify that you have "
     L"administrative rights, or try to register it manualy with Webpatch.exe -Regserver. "
     L"Specific Error Message:",
     nullptr,
     L"L'installazione da web non p\u00F9\u00F2 procedere in quanto non pu\u00F2 essere "
     L"registrato l'oggetto COM Webpatch.Exe. Verifica di avere i diritti di amministratore, o "
     L"prova ad effettuare manualmente l'installazione con Webpatch.exe -Regserver.\n"
     L"Messaggio di errore:"},
    {105, L"COM Dialog]", nullptr, L"Finestra di dialogo COM]"},
    {106, L"Registering Webpatch: Success (DLL)", nullptr,
     L"Registrazione Webpatch: Avvenuta con successo (DLL)"},
    {107,
     L"Parcelfetch wasn't able to download the Install Package from the Internet. Specific "
     L"Error Message: ",
     nullptr,
     L"L'installazione da web non \u00E8 stata in grado di effettuare il download del pacchetto "
     L"di installazione. Messaggio di Errore: "},
    {108, L"Download Dialog", nullptr, L"Finestra di download"},
    {109, L"Downloaded Install Package Successfully", nullptr,
     L"Il download del pacchetto di installazione \u00E8 avvenuto con successo."},
    {110, L"Parcelfetch was unable to download the Install package.", nullptr,
     L"L'installazione da web non \u00E8 stata in grado di effettuare il download del pacchetto "
     L"di installazione."},
    {111, L"Parcelfetch was unable to install the Install package.", nullptr,
     L"L'installazione da web non \u00E8 stata in grado di installare il pacchetto di "
     L"installazione."},
    {112, L"Installation Dialog", nullptr, L"Finestra d'installazione"},
    {113, L"The Installation was Successfull.", nullptr,
     L"L'installazione \u00E8 avvenuta con successo"},
    {114, L"Installing Package", L"Installation du module", L"Decopressione dei file"},
    {115, L"Currently Installing....", L"Installation en cours...", L"E'in corso l'installazione"},
    {116, L"Cancel", L"Annuler", L"Cancella"},
};

// The text of one string id in one resource language, read from the string block itself so
// that the platform's language fallback cannot hide a missing table.
static bool ReadString(HMODULE module, UINT id, WORD language, std::wstring *text)
{
    HRSRC block = FindResourceExW(module, StringResource, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (!block)
        return false;
    const WCHAR *cursor = static_cast<const WCHAR *>(LockResource(LoadResource(module, block)));
    for (UINT index = 0; index < id % 16; ++index)
        cursor += 1 + *cursor;
    text->assign(cursor + 1, *cursor);
    return true;
}

static std::string Narrow(const std::wstring &text)
{
    char buffer[1024];
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

static void CheckLanguage(HMODULE module, WORD language, int set)
{
    char context[64];
    snprintf(context, sizeof context, "string table %04x", language);
    SetTestContext(context);
    for (const StringCase &string : stringCases) {
        const wchar_t *expected = set == 0 ? string.english
            : set == 1                     ? (string.french ? string.french : string.english)
                                           : string.italian;
        std::wstring text;
        ok(ReadString(module, string.id, language, &text), "string %u is missing\n", string.id);
        ok(text == expected, "string %u: expected \"%s\", got \"%s\"\n", string.id,
           Narrow(expected).c_str(), Narrow(text).c_str());
    }
    // Nothing but 101 and 103 to 116 in the two blocks.
    for (UINT id = 96; id < 128; ++id) {
        if (id == 101 || (id >= 103 && id <= 116))
            continue;
        std::wstring text;
        ReadString(module, id, language, &text);
        ok(text.empty(), "string %u should not exist, got \"%s\"\n", id, Narrow(text).c_str());
    }
}

static BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list)
{
    reinterpret_cast<std::wstring *>(list)->push_back(language);
    return TRUE;
}

static BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list)
{
    reinterpret_cast<std::wstring *>(list)->push_back(
        IS_INTRESOURCE(name) ? static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)) : 0xFFFF);
    return TRUE;
}

static void TestStringTable(HMODULE module)
{
    SetTestContext("string table");
    std::wstring blocks;
    EnumResourceNamesW(module, StringResource, CollectName, reinterpret_cast<LONG_PTR>(&blocks));
    ok(blocks == std::wstring({7, 8}), "the string table should hold blocks 7 and 8 only\n");
    std::wstring languages;
    EnumResourceLanguagesW(module, StringResource, MAKEINTRESOURCEW(7), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    ok(languages.size() == 12, "the string table should exist in 12 languages, found %u\n",
       static_cast<unsigned>(languages.size()));
    for (WORD language : English)
        CheckLanguage(module, language, 0);
    for (WORD language : French)
        CheckLanguage(module, language, 1);
    for (WORD language : Italian)
        CheckLanguage(module, language, 2);
}

struct ControlCase {
    WORD id;
    WORD classAtom; // 0: class given by name
    const wchar_t *className;
    const wchar_t *text;
    short x, y, cx, cy;
    DWORD style;
};

static const ControlCase controlCases[] = {
    {2, 0x0080, nullptr, nullptr, 128, 10, 50, 14,
     WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    {1000, 0, L"msctls_progress32", L"Progress1", 7, 40, 171, 9, WS_CHILD | WS_VISIBLE | WS_BORDER},
    {1001, 0, L"msctls_progress32", L"Progress1", 7, 51, 171, 9, WS_CHILD | WS_VISIBLE | WS_BORDER},
    {1002, 0x0082, nullptr, L"Current File", 7, 31, 171, 8,
     WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
    {1003, 0x0082, nullptr, nullptr, 7, 13, 79, 8, WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
};

// Reads a name-or-ordinal field of a dialog template.
static const WORD *ReadField(const WORD *cursor, WORD *ordinal, std::wstring *text)
{
    *ordinal = 0;
    text->clear();
    if (*cursor == 0xFFFF) {
        *ordinal = cursor[1];
        return cursor + 2;
    }
    const WCHAR *start = reinterpret_cast<const WCHAR *>(cursor);
    text->assign(start);
    return cursor + text->size() + 1;
}

static void TestDialogTemplate(HMODULE module)
{
    SetTestContext("dialog template");
    std::wstring languages;
    EnumResourceLanguagesW(module, DialogResource, MAKEINTRESOURCEW(129), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    ok(languages == std::wstring(1, 0x0409), "dialog 129 should exist in language 1033 only\n");
    HRSRC resource = FindResourceExW(module, DialogResource, MAKEINTRESOURCEW(129), 0x0409);
    ok(resource != nullptr, "dialog 129 is missing\n");
    if (!resource)
        return;
    const DLGTEMPLATE *dialog
        = static_cast<const DLGTEMPLATE *>(LockResource(LoadResource(module, resource)));
    ok(reinterpret_cast<const WORD *>(dialog)[1] != 0xFFFF,
       "dialog 129 should be a classic, not an extended template\n");
    ok(dialog->style == (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT),
       "dialog style %08lx\n", dialog->style);
    ok(dialog->dwExtendedStyle == 0, "dialog extended style %08lx\n", dialog->dwExtendedStyle);
    ok(dialog->cdit == 5, "dialog should have 5 controls, has %u\n", dialog->cdit);
    ok(dialog->x == 0 && dialog->y == 0 && dialog->cx == 185 && dialog->cy == 66,
       "dialog at %d,%d size %dx%d\n", dialog->x, dialog->y, dialog->cx, dialog->cy);

    WORD ordinal = 0;
    std::wstring text;
    const WORD *cursor = reinterpret_cast<const WORD *>(dialog + 1);
    cursor = ReadField(cursor, &ordinal, &text);
    ok(ordinal == 0 && text.empty(), "the dialog should have no menu\n");
    cursor = ReadField(cursor, &ordinal, &text);
    ok(ordinal == 0 && text.empty(), "the dialog should use the standard dialog class\n");
    cursor = ReadField(cursor, &ordinal, &text);
    const WORD pointSize = *cursor++;
    std::wstring face;
    cursor = ReadField(cursor, &ordinal, &face);
    ok(pointSize == 8 && face == L"MS Sans Serif", "font %u %s\n", pointSize, Narrow(face).c_str());

    for (const ControlCase &control : controlCases) {
        cursor = reinterpret_cast<const WORD *>((reinterpret_cast<ULONG_PTR>(cursor) + 3) & ~3);
        const DLGITEMTEMPLATE *item = reinterpret_cast<const DLGITEMTEMPLATE *>(cursor);
        ok(item->id == control.id, "control %u expected, found %u\n", control.id, item->id);
        ok(item->style == control.style, "control %u style %08lx\n", control.id, item->style);
        ok(item->dwExtendedStyle == 0, "control %u extended style\n", control.id);
        ok(item->x == control.x && item->y == control.y && item->cx == control.cx
               && item->cy == control.cy,
           "control %u at %d,%d size %dx%d\n", control.id, item->x, item->y, item->cx, item->cy);
        cursor = reinterpret_cast<const WORD *>(item + 1);
        std::wstring className;
        cursor = ReadField(cursor, &ordinal, &className);
        if (control.classAtom)
            ok(ordinal == control.classAtom, "control %u class %04x\n", control.id, ordinal);
        else
            ok(className == control.className, "control %u class %s\n", control.id,
               Narrow(className).c_str());
        cursor = ReadField(cursor, &ordinal, &text);
        if (control.text)
            ok(text == control.text, "control %u text %s\n", control.id, Narrow(text).c_str());
        const WORD extra = *cursor++;
        cursor = reinterpret_cast<const WORD *>(reinterpret_cast<const BYTE *>(cursor) + extra);
    }
}

static void TestExportOrdinals(HMODULE module)
{
    SetTestContext("export ordinals");
    FARPROC install = GetProcAddress(module, "Install");
    FARPROC parcelfetch = GetProcAddress(module, "Parcelfetch");
    ok(install && install == GetProcAddress(module, MAKEINTRESOURCEA(1)),
       "Install should be ordinal 1\n");
    ok(parcelfetch && parcelfetch == GetProcAddress(module, MAKEINTRESOURCEA(2)),
       "Parcelfetch should be ordinal 2\n");
    ok(!GetProcAddress(module, MAKEINTRESOURCEA(3)), "there should be no ordinal 3\n");
}

struct LanguageCase {
    const char *language;
    const char *texts;
};

static const LanguageCase languageCases[] = {
    {"en_US.UTF-8",
     "caption=Installing Package|activity=Currently Installing....|button=Cancel|"
     "label=Current File"},
    {"fr_FR.UTF-8",
     "caption=Installation du module|activity=Installation en cours...|button=Annuler|"
     "label=Current File"},
    {"it_IT.UTF-8",
     "caption=Decopressione dei file|activity=E'in corso l'installazione|button=Cancella|"
     "label=Current File"},
};

static std::string RunDialogScenario(const char *name, const char *script,
                                     const char *expectedResults)
{
    SetTestContext(name);
    const std::string folder = PrepareScenarioFolder("dialog", name);
    CopyArtifact("Parcelfetch.dll", folder);
    CopyArtifact("PATCHW32.dll", folder);
    WriteTextFile(folder + "install.rtp", script);
    const HostRun run = RunHost("Install", folder + "Parcelfetch.dll", folder, HostOptions());
    expect_text(run.results, expectedResults, "result codes");
    ExpectNoLeftoverProcesses();
    return ReadTextFile(folder + "patchlog.txt");
}

static std::string LineStartingWith(const std::string &log, const char *prefix)
{
    const size_t start = log.find(prefix);
    if (start == std::string::npos)
        return std::string();
    return log.substr(start, log.find('\n', start) - start);
}

// The language comes from Wine's locale (LANG of the whole run); the host inherits it.
static void TestLanguage(const char *language)
{
    for (const LanguageCase &languageCase : languageCases) {
        if (strcmp(languageCase.language, language) != 0)
            continue;
        const std::string log = RunDialogScenario(language, "dialog\nmsg 7 f.bin\n", "0\n");
        expect_text(LineStartingWith(log, "caption="), languageCase.texts, "dialog texts");
        ok(log.find("7 go file=0 total=0 label=f.bin") != std::string::npos,
           "the first file name should replace the label\n");
        return;
    }
    ok(false, "no case for the language %s\n", language);
}

// Centred by the client area's size (not the frame's), and on top of other windows.
static void TestPlacement()
{
    const std::string log = RunDialogScenario("placement", "dialog\n", "0\n");
    long x = 0, y = 0, clientWidth = 0, clientHeight = 0;
    int screenWidth = 0, screenHeight = 0, topmost = 0, visible = 0;
    const std::string place = LineStartingWith(log, "place ");
    ok(sscanf(place.c_str(), "place x=%ld y=%ld client=%ldx%ld screen=%dx%d topmost=%d visible=%d",
              &x, &y, &clientWidth, &clientHeight, &screenWidth, &screenHeight, &topmost, &visible)
           == 8,
       "no placement recorded: %s\n", log.c_str());
    ok(x == (screenWidth - clientWidth) / 2 && y == (screenHeight - clientHeight) / 2,
       "dialog at %ld,%ld; client %ldx%ld on a %dx%d screen\n", x, y, clientWidth, clientHeight,
       screenWidth, screenHeight);
    ok(topmost == 1, "the dialog should be topmost\n");
    ok(visible == 1, "the dialog should be shown during the run\n");
    expect_text(LineStartingWith(log, "ranges "), "ranges file=0-32768 total=0-100", "bar ranges");
}

// Enter ends the dialog with the code of that moment, but the run goes on inside the paint
// handling and its final code is what the export returns.
static void TestEnter()
{
    const std::string log = RunDialogScenario(
        "enter", "msg 6 1\npost enter\nmsg 21\nmsg 21\nmsg 21\ndialog\nmsg 7 after\nresult 1\n",
        "3\n");
    ok(log.find("7 go file=0 total=0 label=after") != std::string::npos,
       "the run should go on after Enter; record: %s\n", log.c_str());
    ok(log.find(" visible=0") != std::string::npos,
       "Enter should have ended (hidden) the dialog; record: %s\n", log.c_str());
}

// A quit message during the run is taken from the queue and changes nothing.
static void TestQuitMessage()
{
    const std::string log = RunDialogScenario(
        "quit message", "msg 6 1\npost quit\nmsg 21\nmsg 21\nmsg 7 after\nmsg 8\nresult 0\n",
        "0\n");
    ok(log.find("8 go file=32768 total=100 label=after") != std::string::npos,
       "the run should end normally after a quit message; record: %s\n", log.c_str());
}

// Repaints are forced only when a shown value changes or a file starts; none starts a run.
static void TestRepaints()
{
    const std::string log = RunDialogScenario(
        "repaints",
        "msg 6 2\nmsg 7 a\npaints\nmsg 5 100\npaints\nmsg 5 100\npaints\nmsg 5 32769\npaints\n"
        "msg 8\npaints\nmsg 8\npaints\nmsg 7 b\npaints\nmsg 6 0\nmsg 8\npaints\nmsg 8\npaints\n"
        "result 0\n",
        "0\n");
    int counts[9] = {};
    size_t position = 0;
    for (int &count : counts) {
        position = log.find("paints=", position);
        if (position == std::string::npos)
            break;
        count = atoi(log.c_str() + position + 7);
        ++position;
    }
    ok(counts[1] - counts[0] == 1, "a new file progress should repaint once\n");
    ok(counts[2] - counts[1] == 0, "the same file progress should not repaint\n");
    ok(counts[3] - counts[2] == 1, "32769 differs from 100 and should repaint\n");
    ok(counts[4] - counts[3] == 1, "a new overall progress should repaint\n");
    ok(counts[5] - counts[4] == 1, "the second file end changes the overall progress\n");
    ok(counts[6] - counts[5] == 1, "a file start should repaint\n");
    // With no file announced the shares are 0: the second file end leaves the overall value.
    ok(counts[8] - counts[7] == 0,
       "a file end that leaves the overall progress should not repaint\n");
    ok(std::count(log.begin(), log.end(), '\n') > 0 && log.find("apply") == log.rfind("apply"),
       "a forced repaint must not start a second run\n");
}

// DialogTests.exe                     resources, ordinals and the dialog in the C locale
// DialogTests.exe language <LANG>     only the dialog's texts, Wine running with that LANG
int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "language") == 0) {
        TestLanguage(argv[2]);
        return TestSummary("Dialog language");
    }
    const std::string library = ArtifactFolder() + "Parcelfetch.dll";
    HMODULE module = LoadLibraryA(library.c_str());
    ok(module != nullptr, "cannot load %s\n", library.c_str());
    if (module) {
        TestDialogTemplate(module);
        TestStringTable(module);
        TestExportOrdinals(module);
    }
    TestLanguage("en_US.UTF-8");
    TestPlacement();
    TestEnter();
    TestQuitMessage();
    TestRepaints();
    return TestSummary("Dialog");
}
