/*
 * Guards files and folders that only this user should control, using plain POSIX calls. The check
 * functions treat a missing path as success and return a Status whose message names what and the
 * quoted path. checkOwned follows links, while checkPlainFile does not. readSmallFile opens first
 * and then inspects the opened descriptor, so the check and the read concern the same file.
 * replaceFile writes a hidden copy beside the target and renames it into place, and
 * removeTempCopies deletes such copies that an interrupted write left behind.
 */
#include "outside/safefs/safefs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt::safefs {

namespace {

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// stat follows a symbolic link, so a link at path is judged by its target's type, owner and mode.
// A missing path passes so callers can create it afterwards.
Status checkOwned(const std::string& path, std::string_view what, bool folder) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return okStatus();
        return fail("cannot check the " + std::string(what) + " " + quoted(path) + ": " +
                    std::strerror(errno));
    }
    const std::string name = "the " + std::string(what) + " " + quoted(path);
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return fail(name + (folder ? " is not a folder" : " is not a regular file"));
    // The owner is compared with the effective user id, the same id that later creates and reads
    // the files.
    if (st.st_uid != ::geteuid())
        return fail(name + " is refused: it belongs to user " + std::to_string(st.st_uid) +
                    ", not to you (" + std::to_string(::geteuid()) + "); use one of your own, or " +
                    "have it given to you (chown " + std::to_string(::geteuid()) + " " +
                    quoted(path) + ")");
    // 022 is the group-write and other-write bits. For example, 0775 & 022 = 020 is refused, while
    // 0755 & 022 = 0 passes.
    if ((st.st_mode & 022) != 0)
        return fail(name + " is refused: other users can write to it (chmod go-w " + quoted(path) +
                    ")");
    return okStatus();
}

} // namespace

std::string homeFolder() {
    const char* h = std::getenv("HOME");
    if (h && *h)
        return h;
    // sysconf returns -1 when the system gives no limit; the buffer then falls back to 16384
    // bytes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // Only an absolute pw_dir is accepted. A failed look-up, a missing entry or a relative folder
    // all give "", which callers must handle.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

Status checkPrivateFolder(const std::string& path, std::string_view what) {
    return checkOwned(path, what, true);
}

Status checkPrivateFile(const std::string& path, std::string_view what) {
    return checkOwned(path, what, false);
}

Status checkPlainFile(const std::string& path, std::string_view what) {
    struct stat st {};
    // lstat examines the name itself, so a symbolic link at path is refused as not a regular file.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return okStatus();
        return fail("cannot check the " + std::string(what) + " " + quoted(path) + ": " +
                    std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        return fail("the " + std::string(what) + " " + quoted(path) +
                    " is not a regular file: remove it (rm " + quoted(path) + ")");
    return okStatus();
}

Result<std::optional<std::string>> readSmallFile(const std::string& path, std::size_t limit,
                                                 std::string_view what, bool followLinks) {
    const std::string name = "the " + std::string(what) + " " + quoted(path);
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer for ever.
    int fd = ::open(path.c_str(),
                    O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        if (errno == ELOOP)
            return fail(name + " is a symbolic link: it is not followed");
        return fail("cannot read " + name + ": " + std::strerror(errno));
    }
    struct stat st {};
    // fstat on the open descriptor checks the file actually opened, so swapping the name after
    // open cannot slip a FIFO or device past the check.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(name + " is not a regular file");
    }
    std::string text;
    char buf[65536];
    // A file longer than limit is cut without error: limit 100 on a 150-byte file yields 100
    // bytes. A limit of 0 reads nothing and gives an empty string.
    while (text.size() < limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail("cannot read " + name + ": " + std::strerror(err));
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(text));
}

Status replaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
    const auto slash = path.rfind('/');
    // "a/b.txt" gives folder "a" and tmp "a/.b.txt.XXXXXX"; "/x" gives folder "/"; a bare "x"
    // gives ".".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = folder + "/." + base + ".XXXXXX";
    // mkostemp creates the new name exclusively (O_EXCL), so it never opens through a link.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot write " + quoted(path) + ": " + std::strerror(errno));
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int err = 0;
    while (left > 0 && err == 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is treated as ENOSPC so the loop cannot spin for ever.
        if (n <= 0) {
            err = n < 0 ? errno : ENOSPC;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // fsync before the rename puts the content on disk before the name points at it.
    if (err == 0 && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        err = errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    // rename replaces whatever has the name, a symbolic link included, and never follows it.
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0)
        err = errno;
    // On any failure the temporary copy is unlinked, so the old file is left untouched.
    if (err != 0) {
        ::unlink(tmp.c_str());
        return fail("cannot write " + quoted(path) + ": " + std::strerror(err));
    }
    // Syncing the folder makes the rename itself durable. Its failure is ignored because the new
    // file is already in place.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return okStatus();
}

void removeTempCopies(const std::string& folder, std::string_view prefix) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (auto* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // Only the prefix and the total length are checked; the last six characters may be
        // anything.
        if (name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix)
            ::unlinkat(::dirfd(dir), entry->d_name, 0); // ignoring errors: only tidying up
    }
    ::closedir(dir);
}

} // namespace vt::safefs
