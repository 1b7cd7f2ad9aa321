#include "WebpatchServer.h"

#include <shellapi.h>

const CLSID CLSID_Webpatch
    = {0x5CF5AA9E, 0x6A4D, 0x11D3, {0x85, 0x76, 0x00, 0xE0, 0x29, 0x22, 0xFA, 0x40}};
const IID IID_IWebpatch
    = {0x5CF5AA9D, 0x6A4D, 0x11D3, {0x85, 0x76, 0x00, 0xE0, 0x29, 0x22, 0xFA, 0x40}};

// In-process server, in-process handler or local server.
static const DWORD ServerContext
    = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;
static const int CreationAttempts = 5;
static const DWORD RegistrationPauseMs = 500;

HRESULT ObtainServer(IWebpatch **server)
{
    *server = nullptr;
    IUnknown *object = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Webpatch, nullptr, ServerContext, IID_IUnknown,
                                  reinterpret_cast<void **>(&object));
    if (SUCCEEDED(hr) && object) {
        hr = OleRun(object);
        if (SUCCEEDED(hr))
            hr = object->QueryInterface(IID_IWebpatch, reinterpret_cast<void **>(server));
        object->Release();
    }
    return hr == E_NOINTERFACE ? S_OK : hr;
}

void StartServerRegistration()
{
    ShellExecuteA(nullptr, "open", "webpatch.exe", "-regserver", nullptr, SW_HIDE);
}

bool EnsureServer(bool *comInitialised)
{
    *comInitialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    for (int attempt = 0; attempt < CreationAttempts; ++attempt) {
        IWebpatch *server = nullptr;
        if (SUCCEEDED(ObtainServer(&server))) {
            if (server)
                server->Release();
            return true;
        }
        StartServerRegistration();
        Sleep(RegistrationPauseMs);
    }
    return false;
}
