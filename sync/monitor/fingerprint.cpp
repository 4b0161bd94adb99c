/*
 * Streams bytes through a libsodium generic hash (BLAKE2b) held in a raw aligned buffer, counting
 * them alongside, and turns local files into such fingerprints. readLocalFile first stats the path
 * and refuses anything that is not a regular file or is over the ceiling. It then opens the file
 * without blocking, checks the opened descriptor again, feeds 64 KiB reads into a Digest and
 * finishes it. Every early return carries the fingerprint of no bytes, so only the Read outcome
 * carries the file's own digest.
 */
#include "sync/monitor/fingerprint.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vt::sync {
namespace {

// The libsodium state lives in the 384-byte state_ buffer that asState reinterprets, so the build
// stops if the state type outgrows it.
static_assert(sizeof(crypto_generichash_state) <= 384);

crypto_generichash_state* asState(unsigned char* p) {
    return reinterpret_cast<crypto_generichash_state*>(p);
}

std::string kindName(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

} // namespace

Digest::Digest() {
    if (sodium_init() < 0)
        return; // never on Linux: the digest below then fails loudly in libsodium
    // No key and a 32-byte output, the BLAKE2b-256 the header names.
    crypto_generichash_init(asState(state_), nullptr, 0, 32);
}

void Digest::update(std::string_view piece) {
    crypto_generichash_update(asState(state_), reinterpret_cast<const unsigned char*>(piece.data()),
                              piece.size());
    size_ += piece.size();
}

Fingerprint Digest::finish() {
    Fingerprint f;
    crypto_generichash_final(asState(state_), f.digest.data(), f.digest.size());
    f.size = size_;
    return f;
}

Fingerprint fingerprint(std::string_view bytes) {
    Digest d;
    d.update(bytes);
    return d.finish();
}

bool sameBytes(const Fingerprint& a, const Fingerprint& b) {
    // Sizes are compared first; the digest decides only between inputs of equal length.
    return a.size == b.size && a.digest == b.digest;
}

LocalFile readLocalFile(const std::string& path, std::uint64_t ceiling,
                        const std::function<void()>& between) {
    LocalFile out;
    out.print = fingerprint({});
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        out.reason = path.empty() ? "no path" : std::strerror(errno);
        return out; // Missing
    }
    if (!S_ISREG(st.st_mode)) {
        out.outcome = LocalRead::NotFile;
        out.reason = "the path names " + kindName(st.st_mode);
        return out;
    }
    if (static_cast<std::uint64_t>(st.st_size) > ceiling) {
        out.outcome = LocalRead::TooBig;
        out.reason = "the file is larger than " + std::to_string(ceiling) + " bytes";
        return out;
    }
    // O_NONBLOCK: were a FIFO put at the path since the check, the open does not wait for a
    // writer, and the check after the open refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        out.reason = std::strerror(errno);
        return out; // Missing
    }
    struct stat opened {};
    // The descriptor is checked again because the path may have been swapped between stat and
    // open.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        out.outcome = LocalRead::NotFile;
        // When fstat itself fails, opened stays zeroed and mode 0 matches no kind, so the reason
        // reads "not a regular file".
        out.reason = "the path names " + kindName(opened.st_mode);
        return out;
    }
    Digest digest;
    std::vector<char> buffer(64 * 1024);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            out.outcome = LocalRead::Failed;
            out.reason = std::strerror(errno);
            ::close(fd);
            return out;
        }
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        if (total > ceiling) { // it grew while being read
            out.outcome = LocalRead::TooBig;
            out.reason = "the file is larger than " + std::to_string(ceiling) + " bytes";
            ::close(fd);
            return out;
        }
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        // between runs once per non-empty piece: a 200 KiB file gives pieces of 64, 64, 64 and 8
        // KiB, so four calls.
        if (between)
            between();
    }
    ::close(fd);
    out.outcome = LocalRead::Read;
    out.print = digest.finish();
    return out;
}

} // namespace vt::sync
