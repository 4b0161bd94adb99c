// Creation of registered classes: the library named in the registry is loaded once (and never
// unloaded, so objects and code stay valid for the life of the process) and its class factory
// makes the instance.
#include "outside/com/com.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <unistd.h>

namespace vt::com {

namespace {

// Eight upper-case hex digits, e.g. E_FAIL gives "0x80004005".
std::string hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

Result<Ptr<IUnknown>> createFromEntry(const ClassEntry& entry, const Guid& iid) {
    // A single static mutex serializes loading and factory calls across all threads.
    static std::mutex loading;
    std::lock_guard guard(loading);
    // A library that is already loaded returns the same handle; the handle is never closed.
    // RTLD_NOW makes unresolved symbols fail here rather than later, and RTLD_LOCAL keeps the
    // library's symbols out of global lookup.
    void* handle = ::dlopen(entry.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, so an empty reason is used then.
        const char* why = ::dlerror();
        return fail("class " + entry.clsid.toString() + " is registered with the library '" +
                        entry.library + "', which cannot be loaded (" + (why ? why : "") +
                        "): run setjet, or regsvr32 <library> again",
                    REGDB_E_CLASSNOTREG);
    }
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
    if (!getClassObject)
        return fail("the library '" + entry.library + "' of class " + entry.clsid.toString() +
                        " does not export DllGetClassObject",
                    CLASS_E_CLASSNOTAVAILABLE);
    void* raw = nullptr;
    // The library is asked for the class factory of the entry's CLSID.
    HRESULT hr = getClassObject(&entry.clsid, &IID_IClassFactory, &raw);
    if (!succeeded(hr) || !raw)
        return fail("the library '" + entry.library + "' does not serve class " +
                        entry.clsid.toString() + " (" + hex(hr) + ")",
                    hr);
    // Adopts the factory reference; it is released when this function returns, after the instance
    // exists.
    auto factory = Ptr<IClassFactory>::adopt(static_cast<IClassFactory*>(raw));
    void* out = nullptr;
    // A null outer object means no aggregation is requested.
    hr = factory->CreateInstance(nullptr, iid, &out);
    if (!succeeded(hr) || !out)
        return fail("class " + entry.clsid.toString() + " could not be created with interface " +
                        iid.toString() + " (" + hex(hr) + ")",
                    hr);
    return Ptr<IUnknown>::adopt(static_cast<IUnknown*>(out));
}

} // namespace

Result<Ptr<IUnknown>> createInstance(const Guid& clsid, const Guid& iid) {
    // A library named by a registry that someone else could have written is never loaded.
    if (auto st = registry::trusted(); !st)
        return st.error();
    auto entry = registry::findClass(clsid);
    if (!entry || entry->library.empty())
        return fail("class " + clsid.toString() +
                        " is not registered: run setjet, or regsvr32 <library> (registry: " +
                        registry::path() + ")",
                    REGDB_E_CLASSNOTREG);
    return createFromEntry(*entry, iid);
}

Result<Ptr<IUnknown>> createInstance(std::string_view progIdOrClsid, const Guid& iid) {
    // Text that parses as a GUID is always treated as a class id, and the trust check then runs in
    // that overload.
    if (auto g = Guid::parse(progIdOrClsid))
        return createInstance(*g, iid);
    // The trust check runs before the ProgID is looked up, so an untrusted registry is never read.
    if (auto st = registry::trusted(); !st)
        return st.error();
    auto entry = registry::findProgId(progIdOrClsid);
    if (!entry || entry->library.empty())
        return fail("class '" + std::string(progIdOrClsid) +
                        "' is not registered: run setjet, or regsvr32 <library> (registry: " +
                        registry::path() + ")",
                    REGDB_E_CLASSNOTREG);
    return createFromEntry(*entry, iid);
}

std::string modulePath(const void* addressInModule) {
    Dl_info info{};
    struct link_map* map = nullptr;
    // With RTLD_DL_LINKMAP, dladdr1 yields the link-map entry; its name is empty for the main
    // program.
    if (::dladdr1(addressInModule, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) && map &&
        map->l_name && *map->l_name) {
        char resolved[PATH_MAX];
        // Symlinks are resolved when possible, otherwise the loader's own name is returned.
        if (::realpath(map->l_name, resolved))
            return resolved;
        return map->l_name;
    }
    // The main program has no name in the link map: ask the kernel.
    char buf[PATH_MAX];
    // readlink does not null-terminate, so the returned length builds the string; a failure gives
    // an empty path.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

namespace module {

namespace {
// Each library has its own counters; atomics keep increments from different threads exact.
std::atomic<long> objects{0};
std::atomic<long> locks{0};
} // namespace

void objectCreated() {
    ++objects;
}
void objectDestroyed() {
    --objects;
}
void lock(bool on) {
    if (on)
        ++locks;
    else
        --locks;
}
bool canUnload() {
    // Unloading is allowed only when no objects are live and no locks are held.
    return objects.load() == 0 && locks.load() == 0;
}

} // namespace module

} // namespace vt::com
