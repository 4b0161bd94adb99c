#include "catalogue/store/folders.h"
#include "outside/safefs/safefs.h"

#include <QLockFile>
#include <QString>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::catalogue {

namespace {

std::string xdg(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    if (v && v[0] == '/')
        return v;
    // Without any home folder the result is relative to "/" and creating it fails: never a
    // shared folder such as /tmp, where another user could prepare it.
    return safefs::homeFolder() + fallback;
}

} // namespace

std::string settingsFolder() {
    return xdg("XDG_CONFIG_HOME", "/.config") + "/vantora";
}

Result<std::string> ensureSettingsFolder() {
    std::string dir = settingsFolder();
    if (dir.front() != '/' || (safefs::homeFolder().empty() && dir.rfind("/.config/", 0) == 0))
        return fail("cannot find your home folder: HOME is not set and the password database has "
                    "no entry for you");
    // A folder that someone else owns or may write could hand us their settings and key.
    if (auto st = safefs::checkPrivateFolder(dir, "settings folder"); !st)
        return st.error();
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return fail("cannot create the settings folder '" + part +
                        "': " + std::strerror(errno));
    }
    return dir;
}

std::string dataFolder() {
    return xdg("XDG_DATA_HOME", "/.local/share") + "/vantora";
}

Status checkDataFolder() {
    return safefs::checkPrivateFolder(dataFolder(), "data folder");
}

Status checkCatalogueFolder(const std::string& cataloguePath) {
    if (cataloguePath.empty())
        return fail("no catalogue was named");
    std::string path = cataloguePath;
    if (path.front() != '/') {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here))
            return fail(std::string("cannot find the current folder: ") + std::strerror(errno));
        path = std::string(here) + "/" + path;
    }
    const auto slash = path.rfind('/');
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // Whoever may write the folder could put a catalogue of theirs in the user's place, and the
    // program would then upload the user's files where they say.
    if (auto st = safefs::checkPrivateFolder(folder, "catalogue folder"); !st)
        return st;
    // So could whoever may rename it: every folder above must be root's or the user's, and one
    // that others may write must keep them from renaming what is not theirs (the sticky bit).
    std::string above = folder;
    while (above.size() > 1 && above.front() == '/') {
        above.resize(above.rfind('/') == 0 ? 1 : above.rfind('/'));
        struct stat st {};
        if (::stat(above.c_str(), &st) != 0)
            return fail("cannot check the folder '" + above +
                        "' above the catalogue: " + std::strerror(errno));
        const std::string name = "the folder '" + above + "' above the catalogue folder";
        if (st.st_uid != 0 && st.st_uid != ::geteuid())
            return fail(name + " is refused: it belongs to user " + std::to_string(st.st_uid) +
                        ", who could put another folder in its place; keep the catalogue in "
                        "a folder of your own");
        if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
            return fail(name +
                        " is refused: other users can write to it and so rename the "
                        "catalogue folder (chmod go-w '" +
                        above + "', or chmod +t '" + above + "')");
    }
    return safefs::checkPrivateFile(path, "catalogue");
}

std::string executableFolder() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string exe(buf, static_cast<std::size_t>(n));
    auto slash = exe.rfind('/');
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string systemFolder() {
    return executableFolder() + "/" + VT_BIN_TO_SYSTEM;
}

std::string shippedDataFolder() {
    return executableFolder() + "/" + VT_BIN_TO_DATA;
}

std::string extensionSettingsPath() {
    return settingsFolder() + "/vantora.conf";
}

std::string handOffPath() {
    return settingsFolder() + "/vt.tem";
}

std::string catalogueFileName() {
    // Composed from single characters, as the catalogue's name is nowhere kept as one text.
    const char letters[] = {'V', 'T', '.', 'd', 'a', 't'};
    return std::string(letters, sizeof letters);
}

std::string cataloguePath(const std::string& folder) {
    return folder + "/" + catalogueFileName();
}

Result<std::unique_ptr<QLockFile>> takeSingleInstance(const QString& name) {
    auto folder = ensureSettingsFolder();
    if (!folder)
        return folder.error();
    const std::string path = folder.value() + "/" + name.toStdString() + ".lock";
    // QLockFile reads a lock it finds with a blocking open: a FIFO there would hold us for ever.
    if (auto st = safefs::checkPlainFile(path, "lock file"); !st)
        return st.error();
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(path));
    // A lock left by a process that died is taken over (QLockFile checks its process id);
    // age alone never makes a lock stale, as the main program runs for days.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return lock;
    if (lock->error() == QLockFile::LockFailedError)
        return std::unique_ptr<QLockFile>();
    return fail(
        "cannot take the lock '" + path + "': " +
        (lock->error() == QLockFile::PermissionError ? "permission denied" : "an unknown error"));
}

std::unique_ptr<QLockFile> singleInstance(const QString& name) {
    auto lock = takeSingleInstance(name);
    return lock ? std::move(lock.value()) : nullptr;
}

} // namespace vt::catalogue
