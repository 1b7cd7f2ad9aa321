// The outside COM server Webpatch ("webpatch.exe") that downloads the install package.
#pragma once

#include <windows.h>

#include <ole2.h>

// {5CF5AA9E-6A4D-11D3-8576-00E02922FA40}
extern const CLSID CLSID_Webpatch;
// {5CF5AA9D-6A4D-11D3-8576-00E02922FA40}
extern const IID IID_IWebpatch;

// The server's interface as the library calls it: only the positions named here are used,
// and their place in the function table is what binds.
struct IWebpatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3() = 0; // 3: not called
    virtual HRESULT STDMETHODCALLTYPE Unused4() = 0; // 4: not called
    virtual HRESULT STDMETHODCALLTYPE Unused5() = 0; // 5: not called
    virtual HRESULT STDMETHODCALLTYPE Unused6() = 0; // 6: not called
    virtual HRESULT STDMETHODCALLTYPE Unused7() = 0; // 7: not called
    virtual HRESULT STDMETHODCALLTYPE PutValue3(BSTR value) = 0; // 8: value 3 of Config.Ins
    virtual HRESULT STDMETHODCALLTYPE Unused9() = 0; // 9: not called
    virtual HRESULT STDMETHODCALLTYPE PutValue4(BSTR value) = 0; // 10: value 4
    virtual HRESULT STDMETHODCALLTYPE Unused11() = 0; // 11: not called
    virtual HRESULT STDMETHODCALLTYPE PutValue5(BSTR value) = 0; // 12: value 5
    virtual HRESULT STDMETHODCALLTYPE Unused13() = 0; // 13: not called
    virtual HRESULT STDMETHODCALLTYPE PutDownloadFolder(BSTR folder)
        = 0; // 14: library folder + "/Download"
    virtual HRESULT STDMETHODCALLTYPE Unused15() = 0; // 15: not called
    virtual HRESULT STDMETHODCALLTYPE PutLibraryFolder(BSTR folder) = 0; // 16
    virtual HRESULT STDMETHODCALLTYPE Unused17() = 0; // 17: not called
    virtual HRESULT STDMETHODCALLTYPE GetReplacementList(BSTR *list, LONG *replace)
        = 0; // 18: '|'-separated full paths; replace != 0: files must be replaced
    virtual HRESULT STDMETHODCALLTYPE Unused19() = 0; // 19: not called
    virtual HRESULT STDMETHODCALLTYPE PutLibraryFileName(BSTR fileName) = 0; // 20
    virtual HRESULT STDMETHODCALLTYPE Unused21() = 0; // 21: not called
    virtual HRESULT STDMETHODCALLTYPE Unused22() = 0; // 22: not called
    virtual HRESULT STDMETHODCALLTYPE Unused23() = 0; // 23: not called
    virtual HRESULT STDMETHODCALLTYPE PutValue1(BSTR value) = 0; // 24: value 1
    virtual HRESULT STDMETHODCALLTYPE Unused25() = 0; // 25: not called
    virtual HRESULT STDMETHODCALLTYPE PutValue2(BSTR value) = 0; // 26: value 2
    virtual HRESULT STDMETHODCALLTYPE GetReplacementFolder(BSTR *folder)
        = 0; // 27: where replaced files go
    virtual HRESULT STDMETHODCALLTYPE Unused28() = 0; // 28: not called
    virtual HRESULT STDMETHODCALLTYPE Download(BSTR what, LONG mode, LONG *succeeded)
        = 0; // 29: *succeeded == 0: the download failed
    virtual HRESULT STDMETHODCALLTYPE GetServerProcessId(LONG *processId)
        = 0; // 30: id of the running server process
};

// One attempt to obtain the server object: creation through IUnknown with class context 7,
// OleRun, then the server interface. E_NOINTERFACE at any step counts as success; *server
// stays null then. Returns the first failure code, or S_OK.
HRESULT ObtainServer(IWebpatch **server);

// Starts "webpatch.exe -regserver" hidden through the shell, without waiting for it.
void StartServerRegistration();

// Initialises COM on the calling thread and makes sure the server object can be created,
// starting a registration after each of up to 5 failed attempts. *comInitialised tells whether
// the initialisation took (S_OK or S_FALSE), that is whether CoUninitialize is owed; a host
// thread already in the multi-threaded apartment refuses it, and uninitialising then would
// undo the host's own initialisation.
bool EnsureServer(bool *comInitialised);
