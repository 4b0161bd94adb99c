// The per-user component registry file. Sections: "[CLSID {...}]" (ProgID, Name, Library),
// "[Interface {...}]" (Name) and "[TypeLib {...}]" (Name, Library). Changes are made under
// an advisory lock and reach the disk by writing a new file and renaming it over the old one.
// The machine registry has the same form; look-ups read it after the user's.
#include "outside/com/com.h"
#include "outside/com/ini_file.h"
#include "outside/safefs/safefs.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::com::registry {

namespace {

using detail::IniDocument;
using detail::IniSection;

std::string dataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    // No home folder at all: "" (trusted() then refuses), never a shared folder.
    std::string home = safefs::homeFolder();
    return home.empty() ? home : home + "/.local/share";
}

std::string folder() {
    return dataHome() + "/vantora";
}

std::string sysError(const std::string& what, const std::string& file) {
    return what + " '" + file + "': " + std::strerror(errno);
}

// Creates every missing folder of dir (new ones private to the user, unless mode says else).
Status makeFolders(const std::string& dir, mode_t mode = 0700) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return fail(sysError("cannot create the folder", part));
    }
    return okStatus();
}

// Reads the whole file; a missing file reads as empty, any other failure is an error, so that
// a registration never rewrites the registry from a partial read and loses the other entries.
// Never waits on a FIFO: anything but a regular file is refused.
Result<std::string> readWhole(const std::string& file) {
    auto text = safefs::readSmallFile(file, SIZE_MAX, "component registry");
    if (!text)
        return text.error();
    return text.value() ? std::move(*text.value()) : std::string();
}

Status writeAtomically(const std::string& file, const std::string& text, mode_t mode = 0600) {
    std::string tmp = file + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0)
        return fail(sysError("cannot write the component registry", file));
    const char* p = text.data();
    std::size_t left = text.size();
    bool good = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            good = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    good = good && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    good = ::close(fd) == 0 && good;
    if (!good || ::rename(tmp.c_str(), file.c_str()) != 0) {
        Error e = fail(sysError("cannot write the component registry", file));
        ::unlink(tmp.c_str());
        return e;
    }
    return okStatus();
}

bool machineScope() {
    const char* scope = std::getenv(kScopeVariable);
    return scope && std::strcmp(scope, kMachineScope) == 0;
}

std::string parentOf(const std::string& file) {
    return std::filesystem::path(file).parent_path().string();
}

// The machine registry's change: readable by every user, locked on its folder (so no lock file
// stays behind), and removed with its folder once nothing is registered in it.
Status modifyMachine(const std::function<void(IniDocument&)>& change) {
    const std::string file = machinePath(), dir = parentOf(file);
    if (auto st = makeFolders(dir, 0755); !st)
        return st;
    // Whatever the umask of the one registering: every user reads the machine's registry.
    if (::chmod(dir.c_str(), 0755) != 0)
        return fail(sysError("cannot open the component registry folder to all users", dir));
    int lockFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lockFd < 0)
        return fail(sysError("cannot lock the component registry", dir));
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    auto text = readWhole(file);
    if (!text) {
        ::close(lockFd);
        return text.error();
    }
    IniDocument doc = IniDocument::parse(text.value());
    change(doc);
    Status st = okStatus();
    if (!doc.sections.empty())
        st = writeAtomically(file, doc.format(), 0644);
    else if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        st = fail(sysError("cannot remove the component registry", file));
    else
        ::rmdir(dir.c_str()); // only when empty: anything else there stays
    ::close(lockFd);
    return st;
}

// Runs change on the registry document under the registry's lock and stores the result.
Status modify(const std::function<void(IniDocument&)>& change) {
    if (machineScope())
        return modifyMachine(change);
    if (auto st = trusted(); !st)
        return st;
    if (auto st = makeFolders(folder()); !st)
        return st;
    std::string lockName = folder() + "/components.lock";
    int lockFd =
        ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (lockFd < 0)
        return fail(sysError("cannot lock the component registry", lockName));
    struct stat lockStat {};
    if (::fstat(lockFd, &lockStat) != 0 || !S_ISREG(lockStat.st_mode)) {
        ::close(lockFd);
        return fail("cannot lock the component registry: '" + lockName + "' is not a regular file");
    }
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    auto text = readWhole(path());
    if (!text) {
        ::close(lockFd); // releases the lock
        return text.error();
    }
    IniDocument doc = IniDocument::parse(text.value());
    change(doc);
    Status st = writeAtomically(path(), doc.format());
    ::close(lockFd); // releases the lock
    return st;
}

// The registry as it stands; one that cannot be read knows no class.
IniDocument load() {
    auto text = readWhole(path());
    return IniDocument::parse(text ? text.value() : std::string());
}

// Root's own and written by nobody else: anything weaker could name a library of another user.
bool trustedByMachine(const struct stat& st) {
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The machine registry; missing, unreadable or not trusted, it knows no class.
IniDocument loadMachine() {
    const std::string file = machinePath();
    struct stat dirStat {};
    if (::stat(parentOf(file).c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode) ||
        !trustedByMachine(dirStat))
        return {};
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {};
    struct stat st {};
    bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && trustedByMachine(st);
    ::close(fd);
    if (!trusted)
        return {};
    // Only root can put another file in its place in root's folder, so what is read is root's.
    auto text = readWhole(file);
    return IniDocument::parse(text ? text.value() : std::string());
}

// The user's registry first, then the machine's: the first document that has it answers.
template <class Fn> auto lookUp(Fn fn) -> decltype(fn(std::declval<IniDocument&>())) {
    IniDocument user = load();
    if (auto found = fn(user))
        return found;
    IniDocument machine = loadMachine();
    return fn(machine);
}

std::string clean(std::string_view value) {
    std::string s(value);
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    return s;
}

std::string classSection(const Guid& g) {
    return "CLSID " + g.toString();
}
std::string interfaceSection(const Guid& g) {
    return "Interface " + g.toString();
}
std::string typeLibSection(const Guid& g) {
    return "TypeLib " + g.toString();
}

std::optional<ClassEntry> entryOf(const IniSection& s) {
    auto g = Guid::parse(std::string_view(s.name).substr(6));
    if (!g)
        return std::nullopt;
    return ClassEntry{*g, s.get("ProgID"), s.get("Name"), s.get("Library")};
}

} // namespace

std::string path() {
    return folder() + "/components.ini";
}

Status trusted() {
    if (dataHome().empty())
        return fail("cannot find your home folder for the component registry: HOME is not set "
                    "and the password database has no entry for you");
    if (auto st = safefs::checkPrivateFolder(folder(), "component registry folder"); !st)
        return st;
    return safefs::checkPrivateFile(path(), "component registry");
}

std::string machinePath() {
    return VT_MACHINE_REGISTRY;
}

Status registerClass(const ClassEntry& entry) {
    return modify([&](IniDocument& doc) {
        // A ProgID names one class: drop other classes that claimed it.
        if (!entry.progId.empty())
            std::erase_if(doc.sections, [&](const IniSection& s) {
                return s.name.rfind("CLSID ", 0) == 0 && s.name != classSection(entry.clsid) &&
                       s.get("ProgID") == entry.progId;
            });
        doc.put({classSection(entry.clsid),
                 {{"ProgID", clean(entry.progId)},
                  {"Name", clean(entry.name)},
                  {"Library", clean(entry.library)}}});
    });
}

Status unregisterClass(const Guid& clsid) {
    return modify([&](IniDocument& doc) { doc.remove(classSection(clsid)); });
}

Status registerInterface(const Guid& iid, std::string_view name) {
    return modify([&](IniDocument& doc) {
        doc.put({interfaceSection(iid), {{"Name", clean(name)}}});
    });
}

Status unregisterInterface(const Guid& iid) {
    return modify([&](IniDocument& doc) { doc.remove(interfaceSection(iid)); });
}

Status registerTypeLibrary(const Guid& libid, std::string_view name, std::string_view library) {
    return modify([&](IniDocument& doc) {
        doc.put({typeLibSection(libid), {{"Name", clean(name)}, {"Library", clean(library)}}});
    });
}

Status unregisterTypeLibrary(const Guid& libid) {
    return modify([&](IniDocument& doc) { doc.remove(typeLibSection(libid)); });
}

std::optional<ClassEntry> findClass(const Guid& clsid) {
    return lookUp([&](IniDocument& doc) -> std::optional<ClassEntry> {
        if (auto* s = doc.find(classSection(clsid)))
            return entryOf(*s);
        return std::nullopt;
    });
}

std::optional<ClassEntry> findProgId(std::string_view progId) {
    if (progId.empty())
        return std::nullopt;
    auto named = lookUp([&](IniDocument& doc) -> std::optional<ClassEntry> {
        for (const auto& s : doc.sections)
            if (s.name.rfind("CLSID ", 0) == 0 && s.get("ProgID") == progId)
                return entryOf(s);
        return std::nullopt;
    });
    // The class it names is served as its own entry says: the user's over the machine's.
    if (named)
        if (auto served = findClass(named->clsid))
            return served;
    return named;
}

bool hasInterface(const Guid& iid) {
    return lookUp([&](IniDocument& doc) { return doc.find(interfaceSection(iid)) != nullptr; });
}

bool hasTypeLibrary(const Guid& libid) {
    return lookUp([&](IniDocument& doc) { return doc.find(typeLibSection(libid)) != nullptr; });
}

} // namespace vt::com::registry
