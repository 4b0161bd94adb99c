/*
 * Prepares the launcher's data folder and enters it: missing parents and the folder are made at
 * mode 0700, the folder is made private, the shipped empty catalogue is copied in through a
 * temporary file only when nothing has the catalogue's name yet, and only then does the process
 * change its current folder. Each failure comes back as a Status naming the step, the path and the
 * errno text.
 */
#include "app/data_folder.h"

#include "catalogue/store/folders.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt {
namespace {

// Reads errno, so callers build the message before any other call can change it (as copyCatalogue
// does before closing in).
std::string sysError(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

// Starting at 1 skips the empty prefix of an absolute path: "/a/b" makes "/a", then "/a/b". EEXIST
// is accepted for each part, which lets a second run pass.
Status makeFolders(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(sysError("cannot create the data folder", part));
    }
    return okStatus();
}

Status copyBytes(int from, int to, const std::string& source, const std::string& dest) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        // An interrupted read or write is retried rather than reported.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(sysError("cannot read the empty catalogue", source));
        if (n == 0)
            return okStatus();
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            // A zero-byte write counts as a failure so the loop cannot spin forever.
            if (w <= 0)
                return fail(sysError("cannot write the catalogue", dest));
            done += w;
        }
    }
}

// Copies the empty catalogue in whole or not at all: a new file beside it, linked to the name
// only when complete (and only when no catalogue appeared meanwhile).
Status copyCatalogue(const std::string& source, const std::string& dest) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(sysError("cannot read the empty catalogue", source));
    // The temporary file sits beside dest so that link() stays on one file system.
    std::string tmp = dest + ".first-XXXXXX";
    int out = ::mkstemp(tmp.data());
    if (out < 0) {
        Status st = fail(sysError("cannot write the catalogue", dest));
        ::close(in);
        return st;
    }
    Status st = copyBytes(in, out, source, dest);
    ::close(in);
    // fsync before linking so the name never points at a partly written file.
    if (st && (::fchmod(out, 0600) != 0 || ::fsync(out) != 0))
        st = fail(sysError("cannot write the catalogue", dest));
    if (::close(out) != 0 && st)
        st = fail(sysError("cannot write the catalogue", dest));
    // link, unlike rename, never replaces: EEXIST means a catalogue appeared meanwhile and is
    // kept, with the copy counted as done; the temporary name is removed in every case.
    if (st && ::link(tmp.c_str(), dest.c_str()) != 0 && errno != EEXIST)
        st = fail(sysError("cannot write the catalogue", dest));
    ::unlink(tmp.c_str());
    return st;
}

} // namespace

std::string launcherDataFolder() {
    return catalogue::dataFolder() + "/data";
}

Status enterDataFolder(const std::string& folder, const std::string& shippedCatalogue) {
    if (auto st = makeFolders(folder); !st)
        return st;
    if (::chmod(folder.c_str(), 0700) != 0)
        return fail(sysError("cannot make the data folder private", folder));
    const std::string catalogue = catalogue::cataloguePath(folder);
    struct stat st {};
    // lstat, so a symbolic link at the catalogue's name counts as present and nothing is copied
    // over it.
    if (::lstat(catalogue.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return fail(sysError("cannot look at the catalogue", catalogue));
        if (auto copied = copyCatalogue(shippedCatalogue, catalogue); !copied)
            return copied;
    }
    // Entered last, so a failed preparation leaves the current folder as it was.
    if (::chdir(folder.c_str()) != 0)
        return fail(sysError("cannot enter the data folder", folder));
    return okStatus();
}

std::string dataFolderHint(const std::string& folder) {
    return "The catalogue lives in the folder vantora starts in. The menu's launcher uses " +
           folder + " (\"vantora " + kDataFolderOption +
           "\" starts there and prepares it on first use).";
}

} // namespace vt
