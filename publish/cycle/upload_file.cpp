/*
 * Writes the bytes of one upload into a temporary file and removes that file when the holder is
 * destroyed. The file is created only under a name that did not exist before: if the plain name is
 * taken, a unique variant of it is made. The recorded path is what the destructor unlinks.
 */
#include "publish/cycle/upload_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace vt::publish {

namespace {

Error osError(const std::string& what, const std::string& path) {
    // errno is saved before the message is built, since building it may change errno.
    const int err = errno;
    return fail(what + " " + path + ": " + std::strerror(err), err);
}

bool writeAll(int fd, std::string_view bytes) {
    // write may store fewer bytes than asked or be cut off by a signal, so the loop resumes after
    // what was written.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

UploadFile::~UploadFile() {
    if (!path_.empty())
        ::unlink(path_.c_str());
}

Status UploadFile::create(const std::string& folder, int number, std::string_view bytes) {
    std::string dir = folder.empty() ? std::string("/tmp/") : folder;
    if (dir.back() != '/')
        dir += '/';
    std::string name = dir + "vtupdt." + std::to_string(number);
    // O_EXCL with O_NOFOLLOW fails on any existing entry, a symbolic link included, rather than
    // opening it.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Someone else's file (or a leftover) holds the name: never write through it.
        std::string pattern = name + ".XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        // mkostemp replaces the XXXXXX, creates the file with mode 0600, and opens it exclusively;
        // only EEXIST leads here, and any other open error is returned below.
        fd = ::mkostemp(buf.data(), O_CLOEXEC);
        name.assign(buf.data());
    }
    if (fd < 0)
        return osError("Cannot create the upload file", name);
    // The path is recorded before writing, so a partly written file is still removed by the
    // destructor.
    path_ = name;
    const bool written = writeAll(fd, bytes);
    // close is checked too, because a write error may only show up when the file is closed.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed)
        return osError("Cannot write the upload file", name);
    return okStatus();
}

} // namespace vt::publish
