// The shared bodies of a component library's four exports.
#include "outside/com/object.h"

namespace vt::com {

// An empty library path is refused before anything is written. Otherwise registration stops at the
// first failing entry, and earlier entries stay recorded.
HRESULT serverRegister(const ServerInfo& info, const std::string& library) {
    if (library.empty())
        return SELFREG_E_CLASS;
    for (const auto& c : info.classes)
        if (!registry::registerClass({c.clsid, c.progId, c.name, library}))
            return SELFREG_E_CLASS;
    for (const auto& i : info.interfaces)
        if (!registry::registerInterface(i.id, i.name))
            return E_FAIL;
    for (const auto& t : info.typeLibraries)
        if (!registry::registerTypeLibrary(t.id, t.name, library))
            return E_FAIL;
    return S_OK;
}

// Unlike registration, this tries every entry and returns the code of the last failure.
HRESULT serverUnregister(const ServerInfo& info) {
    HRESULT hr = S_OK;
    for (const auto& c : info.classes)
        if (!registry::unregisterClass(c.clsid))
            hr = SELFREG_E_CLASS;
    for (const auto& i : info.interfaces)
        if (!registry::unregisterInterface(i.id))
            hr = E_FAIL;
    for (const auto& t : info.typeLibraries)
        if (!registry::unregisterTypeLibrary(t.id))
            hr = E_FAIL;
    return hr;
}

HRESULT serverGetClassObject(const ServerInfo& info, const Guid* clsid, const Guid* iid,
                             void** out) {
    if (!out || !clsid || !iid)
        return E_POINTER;
    *out = nullptr;
    for (const auto& c : info.classes) {
        if (c.clsid != *clsid)
            continue;
        // Each call makes a new factory holding one reference. QueryInterface adds the caller's
        // reference and Release drops the creation one, so a failed query deletes the factory.
        IClassFactory* factory = c.factory();
        HRESULT hr = factory->QueryInterface(*iid, out);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT serverCanUnloadNow() {
    return module::canUnload() ? S_OK : S_FALSE;
}

} // namespace vt::com
