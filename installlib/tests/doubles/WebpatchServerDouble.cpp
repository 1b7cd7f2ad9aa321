// In-process COM server of the Webpatch double. Its object's function table is laid out by
// position, independently of the library's own declaration: 0 to 2 IUnknown, the positions
// the library is expected to call, and a recording stub everywhere else.
#include "WebpatchScript.h"

#include <ole2.h>

#include <stdio.h>
#include <string.h>

// {5CF5AA9D-6A4D-11D3-8576-00E02922FA40}
static const IID WebpatchInterfaceId
    = {0x5CF5AA9D, 0x6A4D, 0x11D3, {0x85, 0x76, 0x00, 0xE0, 0x29, 0x22, 0xFA, 0x40}};

static HMODULE g_module;
static char g_folder[MAX_PATH];
static int g_replacementRoundsDone;

struct ServerObject;

// The object's IRunnableObject, which OleRun asks for; offered only when the script makes Run
// fail (without it OleRun succeeds).
struct RunnableView {
    void **functionTable;
    ServerObject *object;
};

struct ServerObject {
    void **functionTable;
    LONG references;
    WebpatchScript script;
    RunnableView runnable;
};

static HRESULT Outcome(ServerObject *object, int position)
{
    return object->script.failingPosition == position ? E_FAIL : S_OK;
}

static HRESULT STDMETHODCALLTYPE QueryInterface(ServerObject *object, REFIID iid, void **result)
{
    *result = nullptr;
    if (IsEqualIID(iid, WebpatchInterfaceId)) {
        const WebpatchScript &script = object->script;
        RecordCall(g_folder,
                   script.queryRefused     ? "query refused"
                       : script.queryFails ? "query failed"
                                           : "query");
        if (script.queryRefused)
            return E_NOINTERFACE;
        if (script.queryFails)
            return E_UNEXPECTED;
    } else if (IsEqualIID(iid, IID_IRunnableObject) && object->script.runFails) {
        ++object->references;
        *result = &object->runnable;
        return S_OK;
    } else if (!IsEqualIID(iid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    ++object->references;
    *result = object;
    return S_OK;
}

static ULONG STDMETHODCALLTYPE AddRef(ServerObject *object)
{
    return ++object->references;
}

static ULONG STDMETHODCALLTYPE Release(ServerObject *object)
{
    const LONG left = --object->references;
    if (left == 0) {
        RecordCall(g_folder, "release");
        delete object;
    }
    return left;
}

static HRESULT STDMETHODCALLTYPE RunnableQueryInterface(RunnableView *view, REFIID iid,
                                                        void **result)
{
    return QueryInterface(view->object, iid, result);
}

static ULONG STDMETHODCALLTYPE RunnableAddRef(RunnableView *view)
{
    return AddRef(view->object);
}

static ULONG STDMETHODCALLTYPE RunnableRelease(RunnableView *view)
{
    return Release(view->object);
}

static HRESULT STDMETHODCALLTYPE Run(RunnableView *, void *)
{
    RecordCall(g_folder, "run failed");
    return E_FAIL;
}

static HRESULT STDMETHODCALLTYPE RunnableNotCalled(RunnableView *)
{
    RecordCall(g_folder, "runnable unexpected");
    return E_NOTIMPL;
}

// IRunnableObject: QueryInterface, AddRef, Release, GetRunningClass, Run, IsRunning,
// LockRunning, SetContainedObject.
static void *g_runnableTable[] = {reinterpret_cast<void *>(&RunnableQueryInterface),
                                  reinterpret_cast<void *>(&RunnableAddRef),
                                  reinterpret_cast<void *>(&RunnableRelease),
                                  reinterpret_cast<void *>(&RunnableNotCalled),
                                  reinterpret_cast<void *>(&Run),
                                  reinterpret_cast<void *>(&RunnableNotCalled),
                                  reinterpret_cast<void *>(&RunnableNotCalled),
                                  reinterpret_cast<void *>(&RunnableNotCalled)};

template<int Position> static HRESULT STDMETHODCALLTYPE Unexpected(ServerObject *)
{
    RecordCall(g_folder, "%d unexpected", Position);
    return E_NOTIMPL;
}

template<int Position> static HRESULT STDMETHODCALLTYPE PutText(ServerObject *object, BSTR text)
{
    char escaped[4096];
    EscapeText(text, escaped, sizeof escaped);
    RecordCall(g_folder, "%d %s", Position, escaped);
    return Outcome(object, Position);
}

static bool ReplacementDue(ServerObject *object)
{
    return g_replacementRoundsDone < object->script.replacementRounds;
}

static BSTR NewText(const char *text)
{
    WCHAR wide[2048];
    MultiByteToWideChar(1252, 0, text, -1, wide, 2048);
    return SysAllocString(wide);
}

static HRESULT STDMETHODCALLTYPE GetReplacementList(ServerObject *object, BSTR *list, LONG *replace)
{
    RecordCall(g_folder, "18");
    const bool due = ReplacementDue(object);
    *list = NewText(due ? object->script.replacementList[g_replacementRoundsDone] : "");
    *replace = due ? 1 : 0;
    if (due)
        ++g_replacementRoundsDone;
    return Outcome(object, 18);
}

static HRESULT STDMETHODCALLTYPE GetReplacementFolder(ServerObject *object, BSTR *folder)
{
    RecordCall(g_folder, "27");
    *folder = NewText(object->script.targetFolder);
    return Outcome(object, 27);
}

static HRESULT STDMETHODCALLTYPE Download(ServerObject *object, BSTR what, LONG mode,
                                          LONG *succeeded)
{
    char escaped[256];
    EscapeText(what, escaped, sizeof escaped);
    RecordCall(g_folder, "29 %s %ld", escaped, static_cast<long>(mode));
    *succeeded = object->script.downloadResult;
    if (object->script.package[0]) {
        char source[MAX_PATH];
        char destination[MAX_PATH];
        snprintf(source, sizeof source, "%s%s", g_folder, object->script.package);
        snprintf(destination, sizeof destination, "%sinstall.rtp", g_folder);
        CopyFileA(source, destination, FALSE);
    }
    return Outcome(object, 29);
}

// Starts a process that stands for the out-of-process server; the library ends it before it
// replaces the server's files.
static DWORD StartServerProcess(bool stuck)
{
    char commandLine[MAX_PATH + 32];
    snprintf(commandLine, sizeof commandLine, "\"%swebpatch.exe\" %s", g_folder,
             stuck ? "-exit259" : "-idle");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, g_folder,
                        &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    // The stuck process has ended with 259; its handle stays open so that its id stays valid.
    if (stuck)
        WaitForSingleObject(process.hProcess, 10000);
    else
        CloseHandle(process.hProcess);
    return process.dwProcessId;
}

static HRESULT STDMETHODCALLTYPE GetServerProcessId(ServerObject *object, LONG *processId)
{
    RecordCall(g_folder, "30");
    // Only a server that is about to ask for replacement needs a process of its own.
    const bool ownProcess = object->script.ownProcess || !ReplacementDue(object);
    *processId = ownProcess ? static_cast<LONG>(GetCurrentProcessId())
                            : static_cast<LONG>(StartServerProcess(object->script.processStuck));
    return Outcome(object, 30);
}

enum { FunctionCount = 31 };

template<int Position> static void FillUnexpected(void **table)
{
    table[Position] = reinterpret_cast<void *>(&Unexpected<Position>);
    if constexpr (Position + 1 < FunctionCount)
        FillUnexpected<Position + 1>(table);
}

static void **FunctionTable()
{
    static void *table[FunctionCount];
    if (table[0])
        return table;
    FillUnexpected<3>(table);
    table[0] = reinterpret_cast<void *>(&QueryInterface);
    table[1] = reinterpret_cast<void *>(&AddRef);
    table[2] = reinterpret_cast<void *>(&Release);
    table[8] = reinterpret_cast<void *>(&PutText<8>);
    table[10] = reinterpret_cast<void *>(&PutText<10>);
    table[12] = reinterpret_cast<void *>(&PutText<12>);
    table[14] = reinterpret_cast<void *>(&PutText<14>);
    table[16] = reinterpret_cast<void *>(&PutText<16>);
    table[18] = reinterpret_cast<void *>(&GetReplacementList);
    table[20] = reinterpret_cast<void *>(&PutText<20>);
    table[24] = reinterpret_cast<void *>(&PutText<24>);
    table[26] = reinterpret_cast<void *>(&PutText<26>);
    table[27] = reinterpret_cast<void *>(&GetReplacementFolder);
    table[29] = reinterpret_cast<void *>(&Download);
    table[30] = reinterpret_cast<void *>(&GetServerProcessId);
    return table;
}

// Class factory: a static object whose table holds IClassFactory's five functions.
static HRESULT STDMETHODCALLTYPE FactoryQueryInterface(void *factory, REFIID iid, void **result)
{
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *result = factory;
        return S_OK;
    }
    *result = nullptr;
    return E_NOINTERFACE;
}

static ULONG STDMETHODCALLTYPE FactoryAddRef(void *)
{
    return 2;
}

static ULONG STDMETHODCALLTYPE FactoryRelease(void *)
{
    return 1;
}

static HRESULT STDMETHODCALLTYPE CreateInstance(void *, IUnknown *outer, REFIID iid, void **result)
{
    *result = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    ServerObject *object = new ServerObject;
    object->functionTable = FunctionTable();
    object->references = 1;
    object->runnable = {g_runnableTable, object};
    ReadWebpatchScript(g_folder, &object->script);
    if (object->script.createRefused) {
        RecordCall(g_folder, "create refused");
        delete object;
        return E_NOINTERFACE;
    }
    RecordCall(g_folder, "create");
    const HRESULT hr = QueryInterface(object, iid, result);
    Release(object);
    return hr;
}

static HRESULT STDMETHODCALLTYPE LockServer(void *, BOOL)
{
    return S_OK;
}

static void *g_factoryTable[]
    = {reinterpret_cast<void *>(&FactoryQueryInterface), reinterpret_cast<void *>(&FactoryAddRef),
       reinterpret_cast<void *>(&FactoryRelease), reinterpret_cast<void *>(&CreateInstance),
       reinterpret_cast<void *>(&LockServer)};
static void **g_factory = g_factoryTable;

extern "C" HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID classId, REFIID iid, void **result)
{
    *result = nullptr;
    if (!IsEqualCLSID(classId, WebpatchClassId))
        return CLASS_E_CLASSNOTAVAILABLE;
    return FactoryQueryInterface(&g_factory, iid, result);
}

extern "C" HRESULT STDMETHODCALLTYPE DllCanUnloadNow()
{
    // Stays loaded: the replacement rounds are counted across objects.
    return S_FALSE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        g_module = instance;
        ModuleFolder(instance, g_folder, sizeof g_folder);
    }
    return TRUE;
}
