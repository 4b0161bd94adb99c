/*
 * Implements the sealed database file and the file handling around it. Sealing takes a Key from
 * deriveKey and lays out header, salt, key check, nonce and ciphertext. Opening runs keyOf, which
 * reads the salt through saltOf and derives the key; unsealInto then compares the key check before
 * it decrypts. Every write goes to a temporary file in the target's folder, which is flushed and
 * then renamed or linked into place, and the folder is flushed afterwards. A reader thus finds
 * either the old content or the new content, each whole.
 */
#include "outside/dao/sealed_file.h"
#include "outside/dao/dao.h"
#include "outside/dao/file_header.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::dao::detail {

namespace {

// Hashed with the key to form each file's key check; changing it would make every existing file
// report a wrong password.
constexpr char kCheckText[] = "vantora key check";

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

std::string sysText(int err) {
    return std::strerror(err);
}

// A 16-byte BLAKE2b of the fixed text, keyed with the derived key. Matching it tells a wrong
// password apart from a damaged file.
void keyCheck(const Key& key, unsigned char out[16]) {
    crypto_generichash(out, 16, reinterpret_cast<const unsigned char*>(kCheckText),
                       sizeof kCheckText - 1, key.key.data(), key.key.size());
}

bool initSodium() {
    // sodium_init runs once per process: the static local is initialized once, even across
    // threads.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// "db" gives ".", "/db" gives "/", and "a/b/db" gives "a/b".
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status writeAll(int fd, std::string_view bytes, const std::string& path) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // Short writes are continued and EINTR is retried. A write that returns 0 sets no errno,
        // so it is reported as ENOSPC.
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write " + quoted(path) + ": " + sysText(n < 0 ? errno : ENOSPC));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return okStatus();
}

// Flushes the folder so a rename or link survives a crash; errors are ignored.
void syncFolder(const std::string& path) {
    int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// A new file beside path, written and flushed; returns its descriptor and name.
Result<std::pair<int, std::string>> writeBeside(const std::string& path, std::string_view bytes,
                                                unsigned mode) {
    // "data/cat.db" gives "data/.cat.db.XXXXXX". mkostemp fills in the Xs and creates the file
    // exclusively. Staying in the same folder keeps the later rename on one filesystem.
    std::string tmp = folderOf(path) + "/." + baseOf(path) + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot write beside " + quoted(path) + ": " + sysText(errno));
    Status st = writeAll(fd, bytes, tmp);
    // The final mode is set, and the content made durable, before the file takes its real name.
    if (st && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        st = fail("cannot write " + quoted(tmp) + ": " + sysText(errno));
    if (!st) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return st.error();
    }
    // The descriptor stays open; the caller owns it and must close it.
    return std::pair{fd, tmp};
}

} // namespace

// No salt means a new random one, for a new file; a given salt re-derives the key of an existing
// file.
Result<Key> deriveKey(std::string_view password, const unsigned char* salt) {
    if (!initSodium())
        return fail("the cryptography library cannot start");
    Key key;
    if (salt)
        std::memcpy(key.salt.data(), salt, key.salt.size());
    else
        randombytes_buf(key.salt.data(), key.salt.size());
    if (crypto_pwhash(key.key.data(), key.key.size(), password.data(), password.size(),
                      key.salt.data(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                      crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return fail("not enough memory to derive the database key");
    return key;
}

// Layout: header, salt, key check, nonce, then ciphertext and tag. Bytes 0 to 63 are the
// associated data, so altering the header, salt or check makes decryption fail. Example: a
// 100-byte image seals to 88 + 100 + 16 = 204 bytes.
std::string seal(const Key& key, std::string_view image) {
    initSodium();
    std::string out = fileHeader();
    out.append(reinterpret_cast<const char*>(key.salt.data()), key.salt.size());
    unsigned char check[16];
    keyCheck(key, check);
    out.append(reinterpret_cast<const char*>(check), sizeof check);
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    randombytes_buf(nonce, sizeof nonce);
    out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
    std::size_t start = out.size();
    // Room for the ciphertext plus its tag; written comes back as image size + 16, so the resize
    // below keeps that length.
    out.resize(start + image.size() + kTagSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(out.data() + start), &written,
        reinterpret_cast<const unsigned char*>(image.data()), image.size(),
        reinterpret_cast<const unsigned char*>(out.data()), kNonceOffset, nullptr, nonce,
        key.key.data());
    out.resize(start + written);
    return out;
}

Result<std::array<unsigned char, 16>> saltOf(std::string_view file, const std::string& path) {
    // The header is checked first. Then the length must be at least 88 + 16, so imageSize never
    // wraps.
    if (file.size() < kFileHeaderSize || file.substr(0, kFileHeaderSize) != fileHeader())
        return fail("the file " + quoted(path) +
                        " is not a database of this engine (its header is missing or damaged)",
                    kErrUnrecognizedFormat);
    if (file.size() < kCipherOffset + kTagSize)
        return fail("the database " + quoted(path) + " is damaged (the file is truncated)",
                    kErrUnrecognizedFormat);
    std::array<unsigned char, 16> salt;
    std::memcpy(salt.data(), file.data() + kSaltOffset, salt.size());
    return salt;
}

Status unsealInto(std::string_view file, const Key& key, const std::string& path,
                  unsigned char* out) {
    auto salt = saltOf(file, path);
    if (!salt)
        return salt.error();
    unsigned char check[16];
    keyCheck(key, check);
    // A key derived under another file's salt counts as a wrong password. sodium_memcmp compares
    // in constant time.
    if (salt.value() != key.salt ||
        sodium_memcmp(check, file.data() + kCheckOffset, sizeof check) != 0)
        return fail("the password for the database " + quoted(path) + " is wrong",
                    kErrWrongPassword);
    unsigned long long length = 0;
    // Decrypts straight into out. Failing here after the key check passed means the content was
    // altered, so it is reported as damage.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            out, &length, nullptr,
            reinterpret_cast<const unsigned char*>(file.data() + kCipherOffset),
            file.size() - kCipherOffset, reinterpret_cast<const unsigned char*>(file.data()),
            kNonceOffset, reinterpret_cast<const unsigned char*>(file.data() + kNonceOffset),
            key.key.data()) != 0)
        return fail("the database " + quoted(path) + " is damaged (its content fails the check)",
                    kErrUnrecognizedFormat);
    return okStatus();
}

Result<Key> keyOf(std::string_view file, std::string_view password, const std::string& path) {
    auto salt = saltOf(file, path);
    if (!salt)
        return salt.error();
    return deriveKey(password, salt.value().data());
}

LockedFile::~LockedFile() {
    release();
}

void LockedFile::release() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

Result<LockedFile> LockedFile::open(const std::string& path, bool exclusive) {
    // The file may be replaced between open and lock: lock, then check that the name still
    // leads to the locked file, and try again when it does not.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each attempt opens the file, refuses anything that is not a regular file, locks without
        // waiting, then checks that path still names the same inode and device. Otherwise it
        // retries, up to 100 times. ENOENT maps to kErrFileNotFound and EWOULDBLOCK to
        // kErrFileInUse.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (err == ENOENT)
                return fail("cannot find the database file " + quoted(path), kErrFileNotFound);
            return fail("cannot open the database file " + quoted(path) + ": " + sysText(err));
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail("the database " + quoted(path) + " is not a regular file");
        }
        if (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return fail("the database " + quoted(path) +
                                " is locked: another process has it open",
                            kErrFileInUse);
            return fail("cannot lock the database " + quoted(path) + ": " + sysText(err));
        }
        struct stat named {};
        if (::stat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino &&
            named.st_dev == st.st_dev) {
            LockedFile f;
            f.fd_ = fd;
            f.path_ = path;
            return f;
        }
        ::close(fd);
    }
    return fail("cannot lock the database " + quoted(path) + ": it keeps being replaced");
}

// Reads with pread from offset 0, in 64 KiB chunks, until a read returns 0; the size from fstat is
// only a hint.
Result<std::string> LockedFile::readAll() const {
    std::string data;
    struct stat st {};
    if (::fstat(fd_, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    for (off_t at = 0;;) {
        ssize_t n = ::pread(fd_, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot read the database " + quoted(path_) + ": " + sysText(errno));
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return data;
}

// The mode of a database's new file: the old file's owner bits, never group's or others' (it
// holds the users' secrets), 0600 when there was no old file.
static unsigned privateMode(const struct stat* old) {
    // Old 0644 gives 0600, 0640 gives 0600, and 0400 stays 0400.
    return old ? (old->st_mode & 0600) : 0600;
}

// Takes its mode from the held descriptor, which may point to a file whose name was replaced.
// After the rename, closing the old descriptor drops the old lock, and fd_ now holds the new file
// under its exclusive lock. If the rename fails, the temporary file is removed and the old file
// and lock are left as they were.
Status LockedFile::replace(std::string_view bytes) {
    struct stat st {};
    unsigned mode = privateMode(::fstat(fd_, &st) == 0 ? &st : nullptr);
    auto beside = writeBeside(path_, bytes, mode);
    if (!beside)
        return beside.error();
    auto [fd, tmp] = beside.value();
    // Lock the new file before it takes the name, so nobody slips in between.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail("cannot replace the database " + quoted(path_) + ": " + sysText(err));
    }
    syncFolder(path_);
    ::close(fd_);
    fd_ = fd;
    return okStatus();
}

// No lock is held here. close is checked because it can report delayed write errors before the
// rename publishes the file.
Status replaceFile(const std::string& path, std::string_view bytes) {
    struct stat old {};
    unsigned mode = privateMode(::stat(path.c_str(), &old) == 0 ? &old : nullptr);
    auto beside = writeBeside(path, bytes, mode);
    if (!beside)
        return beside.error();
    auto [fd, tmp] = beside.value();
    Status st = okStatus();
    if (::close(fd) != 0)
        st = fail("cannot write " + quoted(tmp) + ": " + sysText(errno));
    if (st && ::rename(tmp.c_str(), path.c_str()) != 0)
        st = fail("cannot replace " + quoted(path) + ": " + sysText(errno));
    if (!st) {
        ::unlink(tmp.c_str());
        return st;
    }
    syncFolder(path);
    return okStatus();
}

Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode) {
    auto beside = writeBeside(path, bytes, mode);
    if (!beside)
        return beside.error();
    auto [fd, tmp] = beside.value();
    ::close(fd);
    // link fails with EEXIST when path exists, so this never overwrites a file. The temporary name
    // is then removed, leaving only path.
    if (::link(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        if (err == EEXIST)
            return fail("the file " + quoted(path) + " already exists");
        return fail("cannot create " + quoted(path) + ": " + sysText(err));
    }
    ::unlink(tmp.c_str());
    syncFolder(path);
    return okStatus();
}

} // namespace vt::dao::detail
