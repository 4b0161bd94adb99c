/*
 * Gives each download a temporary part file beside its real location, named after it with a fixed
 * mark and six mkostemp characters. Committing puts it in place in one of two ways. Normally the
 * part is synced, given the old file's permission bits and renamed over the target; when the
 * folder refuses new files, the part is written in a fallback folder and copied into the target.
 * downloadTarget resolves the location through links the user owns before anything is created.
 * Uncommitted parts sit in a process-wide set for removeUnfinishedParts, while removeLeftoverParts
 * deletes matching names left by earlier runs.
 */
#include "sync/monitor/part_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt::sync {
namespace {

// Examples: "a/b.txt" gives "a", "/b.txt" gives "/", and a bare "b.txt" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take fewer bytes than asked, so the loop advances by what was written; EINTR retries,
// and an error or a zero-byte write ends with false.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A part of "notes.txt" is "notes.txt.vtpart-" plus six characters; removeLeftoverParts accepts
// exactly that length.
constexpr std::string_view kPartMark = ".vtpart-";
constexpr std::size_t kPartSuffix = 6; // mkostemp's XXXXXX

// The part files of this process not yet committed or removed.
struct Unfinished {
    std::mutex mutex;
    std::set<std::string> paths;
};
Unfinished& unfinished() {
    static Unfinished u;
    return u;
}
void remember(const std::string& path) {
    std::lock_guard lock(unfinished().mutex);
    unfinished().paths.insert(path);
}
void forget(const std::string& path) {
    std::lock_guard lock(unfinished().mutex);
    unfinished().paths.erase(path);
}

// The umask can only be read by setting it, so it is set to 0 and put straight back.
mode_t currentUmask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

} // namespace

// Each hop must be a link owned by the effective user, in a folder owned by that user. A relative
// link target resolves against the link's folder, so "/home/u/a" pointing to "b" continues at
// "/home/u/b". After 40 hops it fails.
Result<std::string> downloadTarget(const std::string& destination) {
    std::string path = destination;
    const uid_t me = ::geteuid();
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return path; // a file, or nothing yet: written here
        struct stat folder {};
        const std::string dir = folderOf(path);
        if (link.st_uid != me || ::stat(dir.c_str(), &folder) != 0 || folder.st_uid != me)
            return fail("The download location " + path +
                        " is a link that is not yours (or lies in a folder that is not "
                        "yours); it is not followed.");
        std::vector<char> buf(4096);
        // readlink writes no terminating NUL, so the returned count gives the length; an empty or
        // failed read is an error.
        const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
        if (n <= 0)
            return fail("The link " + path + " cannot be read: " + std::strerror(errno));
        const std::string to(buf.data(), static_cast<std::size_t>(n));
        path = to.front() == '/' ? to : dir + "/" + to;
    }
    return fail("The download location " + destination + " is a chain of too many links.");
}

void removeUnfinishedParts() {
    std::lock_guard lock(unfinished().mutex);
    for (const std::string& path : unfinished().paths)
        ::unlink(path.c_str());
    unfinished().paths.clear();
}

std::vector<std::string> removeLeftoverParts(const std::string& destination) {
    std::vector<std::string> removed;
    Result<std::string> found = downloadTarget(destination);
    if (!found)
        return removed;
    const std::string& target = found.value();
    const std::string folder = folderOf(target);
    const auto slash = target.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? target : target.substr(slash + 1)) + std::string(kPartMark);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return removed;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        // Skips names of another length or prefix, or with a suffix holding anything but letters
        // and digits.
        if (name.size() != prefix.size() + kPartSuffix || !name.starts_with(prefix) ||
            !std::all_of(name.end() - kPartSuffix, name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        // Only a regular file of the user's own, never followed through a link.
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (::unlinkat(dirFd, entry->d_name, 0) == 0)
            removed.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
    return removed;
}

Result<std::unique_ptr<PartFile>> PartFile::create(const std::string& destination,
                                                   const std::string& fallbackFolder) {
    Result<std::string> target = downloadTarget(destination);
    if (!target)
        return target.error();
    std::unique_ptr<PartFile> part(new PartFile);
    part->target_ = *target;
    std::string name = part->target_ + std::string(kPartMark) + std::string(kPartSuffix, 'X');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    // Only permission and read-only errors fall back; the fallback name lacks kPartMark, so
    // removeLeftoverParts never matches it and only the in-process set tracks it.
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS) &&
        !fallbackFolder.empty()) {
        // A folder that only lets the file itself be written: the copy goes there in place.
        name = fallbackFolder;
        if (name.back() != '/')
            name += '/';
        name += "vtdown-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        part->inPlace_ = true;
    }
    if (fd < 0)
        return fail("Cannot write beside " + part->target_ + ": " + std::strerror(errno));
    part->fd_ = fd;
    part->path_ = name;
    remember(name);
    return part;
}

// Without a commit the part is unlinked. An in-place commit leaves committed_ false, so the
// fallback copy is deleted here after its bytes reach the target.
PartFile::~PartFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (!committed_ && !path_.empty()) {
        ::unlink(path_.c_str());
        forget(path_);
    }
}

// After one refused piece, failed_ stays set and every later piece is refused too.
bool PartFile::write(std::string_view piece) {
    if (failed_ || fd_ < 0)
        return false;
    if (!writeAll(fd_, piece.data(), piece.size())) {
        failed_ = true;
        return false;
    }
    return true;
}

// Calling it again returns the stored outcome, since fd_ is then -1.
bool PartFile::close() {
    if (fd_ < 0)
        return !failed_;
    if (::close(fd_) != 0)
        failed_ = true;
    fd_ = -1;
    return !failed_;
}

Status PartFile::commit() {
    if (!close())
        return fail("Cannot write " + target_ + ": the disk refused the download.");
    struct stat old {};
    const bool existed = ::stat(target_.c_str(), &old) == 0;
    // Keeps the existing target's permission bits; a new target gets 0666 without the umask, e.g.
    // 0644 under umask 022.
    const mode_t mode = existed ? (old.st_mode & 07777) : (0666 & ~currentUmask());
    if (inPlace_) {
        // Copies the complete download into the existing file.
        const int out = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (out < 0)
            return fail("Cannot write " + target_ + ": " + std::strerror(errno));
        const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buf(64 * 1024);
        bool ok = in >= 0;
        for (ssize_t n; ok && (n = ::read(in, buf.data(), buf.size())) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0 && writeAll(out, buf.data(), static_cast<std::size_t>(n));
        }
        if (in >= 0)
            ::close(in);
        ok = ::close(out) == 0 && ok;
        if (!ok)
            return fail("Cannot write " + target_ + ": " + std::strerror(errno));
        return okStatus();
    }
    // The download is on the disk before it takes the target's place. (Only here: a download
    // that is thrown away, an unchanged file, never waits for the disk.)
    const int synced = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // fd_ is closed by now, so a fresh descriptor is opened just to fsync the data.
    const bool onDisk = synced >= 0 && ::fsync(synced) == 0;
    if (synced >= 0)
        ::close(synced);
    if (!onDisk)
        return fail("Cannot write " + target_ + ": the disk refused the download.");
    // mkostemp creates the file as 0600, so the mode is set before the rename makes it the target.
    if (::chmod(path_.c_str(), mode) != 0)
        return fail("Cannot write " + target_ + ": " + std::strerror(errno));
    if (::rename(path_.c_str(), target_.c_str()) != 0)
        return fail("Cannot write " + target_ + ": " + std::strerror(errno));
    // Set so the destructor leaves the renamed file alone.
    committed_ = true;
    forget(path_);
    return okStatus();
}

} // namespace vt::sync
