// The component layer: GUIDs, reference-counted interfaces, class factories, creation of a
// class by CLSID or ProgID through the per-user component registry, and the four exports a
// component library offers. It is the least that lets libraries of ours be registered with
// regsvr32 and created by class id; it does not try to be COM for other programs.
#pragma once

#include "outside/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt::com {

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
inline bool succeeded(HRESULT hr) { return hr >= 0; }

// A 128-bit identifier, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    // Parses the braced form (braces optional, any letter case); nullopt when malformed.
    static std::optional<Guid> parse(std::string_view text);
    // The braced upper-case form.
    std::string toString() const;
    bool isNull() const { return *this == Guid{}; }
    friend bool operator==(const Guid&, const Guid&) = default;
};

// Parses a GUID literal known to be well formed (for identity tables); aborts otherwise.
Guid guid(std::string_view text);

inline const Guid IID_IUnknown = guid("{00000000-0000-0000-C000-000000000046}");
inline const Guid IID_IClassFactory = guid("{00000001-0000-0000-C000-000000000046}");

// Base of every interface: identity by IID and reference counting.
class IUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// Makes instances of one class.
class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

// An owning reference: AddRef on copy, Release on destruction.
template <class T> class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) {}
    // Takes over one reference that the caller already holds (no AddRef).
    static Ptr adopt(T* raw) {
        Ptr p;
        p.p_ = raw;
        return p;
    }
    // Shares a reference (AddRef).
    static Ptr share(T* raw) {
        if (raw)
            raw->AddRef();
        return adopt(raw);
    }
    Ptr(const Ptr& o) : p_(o.p_) {
        if (p_)
            p_->AddRef();
    }
    Ptr(Ptr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Ptr& operator=(Ptr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ptr() {
        if (p_)
            p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Gives up ownership without Release.
    T* detach() {
        T* r = p_;
        p_ = nullptr;
        return r;
    }
    // QueryInterface to another interface; an empty Ptr when it is not offered.
    template <class U> Ptr<U> as(const Guid& iid) const {
        void* out = nullptr;
        if (p_ && succeeded(p_->QueryInterface(iid, &out)) && out)
            return Ptr<U>::adopt(static_cast<U*>(out));
        return {};
    }

private:
    T* p_ = nullptr;
};

// One class known to the component registry.
struct ClassEntry {
    Guid clsid;
    std::string progId;  // may be empty
    std::string name;    // human-readable class name
    std::string library; // absolute path of the library that serves the class
};

// The per-user component registry file ($XDG_DATA_HOME/vantora/components.ini, by default
// ~/.local/share/vantora/components.ini). Every call reads or rewrites the file whole;
// writes go to a new file that is renamed over the old one.
//
// Under it lies the machine registry (machinePath(), /etc/vantora/components.ini), which the
// package's installation writes: look-ups read the user's registry first and the machine's
// after it, so the user's entry wins. The machine registry counts only while root owns it and
// its folder and nobody else may write them. Changes go to the machine registry instead of the
// user's while the environment variable VT_COM_SCOPE is "machine" (regsvr32 --machine sets it
// before it loads a library, whose own copy of this layer reads it); a machine registry left
// empty is removed with its folder.
namespace registry {
// Path of the registry file for the current environment.
std::string path();
// Succeeds when the registry and its folder can be trusted: missing, or the user's own and
// writable by nobody else. Nothing is read from (or written to) a registry that fails this.
Status trusted();
// Path of the machine registry (fixed at build time).
std::string machinePath();
// The environment variable and value that send changes to the machine registry.
inline constexpr const char* kScopeVariable = "VT_COM_SCOPE";
inline constexpr const char* kMachineScope = "machine";
// Records a class (replacing an entry with the same CLSID).
Status registerClass(const ClassEntry& entry);
// Removes a class; succeeds when it was not there.
Status unregisterClass(const Guid& clsid);
// Records an interface or a type library by identifier, name and (for a library) path.
Status registerInterface(const Guid& iid, std::string_view name);
Status unregisterInterface(const Guid& iid);
Status registerTypeLibrary(const Guid& libid, std::string_view name, std::string_view library);
Status unregisterTypeLibrary(const Guid& libid);
// Look-ups.
std::optional<ClassEntry> findClass(const Guid& clsid);
std::optional<ClassEntry> findProgId(std::string_view progId);
bool hasInterface(const Guid& iid);
bool hasTypeLibrary(const Guid& libid);
} // namespace registry

// Creates an instance of a registered class and asks it for iid. The error text names the
// class id and says how to register its library when the class is not registered.
Result<Ptr<IUnknown>> createInstance(const Guid& clsid, const Guid& iid = IID_IUnknown);
// The same by ProgID (or a braced CLSID text).
Result<Ptr<IUnknown>> createInstance(std::string_view progIdOrClsid,
                                     const Guid& iid = IID_IUnknown);
// Typed convenience: create and QueryInterface in one go.
template <class T> Result<Ptr<T>> create(const Guid& clsid, const Guid& iid) {
    auto r = createInstance(clsid, iid);
    if (!r)
        return r.error();
    return Ptr<T>::adopt(static_cast<T*>(r.value().detach()));
}

// Absolute path of the shared library (or program) that contains the given address;
// a component's DllRegisterServer uses it to record where it lives.
std::string modulePath(const void* addressInModule);

// Signatures of the four exports (extern "C") of a component library.
using DllGetClassObjectFn = HRESULT (*)(const Guid* clsid, const Guid* iid, void** out);
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
using DllCanUnloadNowFn = HRESULT (*)();

// Live objects and server locks of the current library, for DllCanUnloadNow.
// Each component library has its own copy (the layer is linked statically).
namespace module {
void objectCreated();
void objectDestroyed();
void lock(bool on);
bool canUnload();
} // namespace module

} // namespace vt::com
