// Helpers for component authors: a reference-counted object base that answers IUnknown for
// its interfaces, a generic class factory, and the four exports of a component library.
//
//   class Engine final : public vt::com::Object<IDBEngine> {
//       void* findInterface(const Guid& iid) override {
//           return iid == IID_IDBEngine ? static_cast<IDBEngine*>(this) : nullptr;
//       }
//   };
//   vt::com::ServerInfo describe() { return {{{CLSID, "Prog.Id", "Name", makeFactory<Engine>}}}; }
//   VT_COM_EXPORTS(describe)
#pragma once

#include "outside/com/com.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace vt::com {

// Reference counting and QueryInterface for a class implementing Interfaces (each derived
// from IUnknown). A new object holds one reference; the last Release deletes it. The object
// counts itself in the library's module counters for DllCanUnloadNow.
template <class... Interfaces> class Object : public Interfaces... {
  public:
    Object() { module::objectCreated(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = iid == IID_IUnknown ? unknown() : findInterface(iid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        std::uint32_t left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~Object() { module::objectDestroyed(); }
    // The pointer for interface iid (cast from this), or nullptr when not offered.
    // IUnknown is answered by the base.
    virtual void* findInterface(const Guid& iid) = 0;

  private:
    template <class First, class...> struct FirstOf { using type = First; };
    IUnknown* unknown() {
        return static_cast<IUnknown*>(static_cast<typename FirstOf<Interfaces...>::type*>(this));
    }
    std::atomic<std::uint32_t> refs_{1};
};

// A factory making instances of T (default constructible, derived from Object<...>).
template <class T> class ClassFactory final : public Object<IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        T* object = new T();
        HRESULT hr = object->QueryInterface(iid, out);
        object->Release(); // the caller's reference (if any) keeps it alive
        return hr;
    }
    HRESULT LockServer(bool lock) override {
        module::lock(lock);
        return S_OK;
    }

  protected:
    void* findInterface(const Guid& iid) override {
        return iid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    }
};

// Makes a new factory for T, holding one reference.
template <class T> IClassFactory* makeFactory() {
    return new ClassFactory<T>();
}

// What a component library serves and registers.
struct ServerClass {
    Guid clsid;
    std::string progId;
    std::string name;
    IClassFactory* (*factory)(); // a new factory holding one reference
};
struct ServerName {
    Guid id;
    std::string name;
};
struct ServerInfo {
    std::vector<ServerClass> classes;
    std::vector<ServerName> interfaces;
    std::vector<ServerName> typeLibraries; // registered with the library's own path
};

// Records every class, interface and type library of info with library as their path.
HRESULT serverRegister(const ServerInfo& info, const std::string& library);
// Removes what serverRegister recorded.
HRESULT serverUnregister(const ServerInfo& info);
// Hands out the factory of clsid asked for as iid.
HRESULT serverGetClassObject(const ServerInfo& info, const Guid* clsid, const Guid* iid,
                             void** out);
// S_OK when no object of this library lives and no server lock is held, else S_FALSE.
HRESULT serverCanUnloadNow();

} // namespace vt::com

// Defines the four exports of a component library from a function returning its ServerInfo.
#define VT_COM_EXPORTS(describe)                                                                   \
    extern "C" __attribute__((visibility("default"))) vt::com::HRESULT DllRegisterServer() {       \
        return vt::com::serverRegister(                                                            \
            describe(), vt::com::modulePath(reinterpret_cast<const void*>(&DllRegisterServer)));   \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) vt::com::HRESULT DllUnregisterServer() {     \
        return vt::com::serverUnregister(describe());                                              \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) vt::com::HRESULT DllGetClassObject(          \
        const vt::com::Guid* clsid, const vt::com::Guid* iid, void** out) {                        \
        return vt::com::serverGetClassObject(describe(), clsid, iid, out);                         \
    }                                                                                              \
    extern "C" __attribute__((visibility("default"))) vt::com::HRESULT DllCanUnloadNow() {         \
        return vt::com::serverCanUnloadNow();                                                      \
    }
