// regsvr32 [-s] [-u] [--machine] LIBRARY: loads a component library and calls its
// DllRegisterServer (DllUnregisterServer with -u). Prints the outcome unless -s; exits 0 only
// on success. --machine records in the machine registry instead of the user's (the package's
// installation and removal run it as root).
#include "outside/com/com.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "usage: regsvr32 [-s] [-u] [--machine] LIBRARY\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool silent = false, unregister = false, machine = false;
    std::string library;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            std::fputs(
                "usage: regsvr32 [-s] [-u] [--machine] LIBRARY\n"
                "Loads a component library and calls its DllRegisterServer (DllUnregisterServer\n"
                "with -u); -s prints nothing. Exits 0 only on success.\n"
                "  --machine  record in the machine registry (for every user) instead of yours\n"
                "  --help     show this text and end\n"
                "  --version  show the version and end\n",
                stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs("regsvr32 " VT_VERSION "\n", stdout);
            return 0;
        }
        if (a == "-s" || a == "/s")
            silent = true;
        else if (a == "-u" || a == "/u")
            unregister = true;
        else if (a == "--machine")
            machine = true;
        else if (a.size() > 1 && (a[0] == '-'))
            return usage();
        else if (library.empty())
            library = a;
        else
            return usage();
    }
    if (library.empty())
        return usage();
    auto report = [&](bool ok, const std::string& text) {
        if (!silent)
            std::fprintf(ok ? stdout : stderr, "%s\n", text.c_str());
        return ok ? 0 : 1;
    };
    // The library is named by path: a bare name means the one in the current folder.
    char resolved[PATH_MAX];
    std::string path = ::realpath(library.c_str(), resolved) ? resolved : library;
    if (path.find('/') == std::string::npos)
        path = "./" + path;
    // The library's own copy of the component layer reads the scope when it registers.
    if (machine)
        ::setenv(vt::com::registry::kScopeVariable, vt::com::registry::kMachineScope, 1);
    else
        ::unsetenv(vt::com::registry::kScopeVariable);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return report(false, "regsvr32: cannot load " + library + ": " + (why ? why : ""));
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<vt::com::DllRegisterServerFn>(::dlsym(handle, entry));
    if (!fn)
        return report(false, "regsvr32: " + library + " was loaded, but its " + entry +
                                 " entry point was not found");
    vt::com::HRESULT hr = fn();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
    if (!vt::com::succeeded(hr))
        return report(false, std::string("regsvr32: ") + entry + " in " + library +
                                 " failed with code " + code);
    return report(true, std::string(entry) + " in " + library + " succeeded.");
}
