// The engine's file format and the file operations around it. Private to the engine, the
// catalogue's store and builder, and their tests.
//
// A database file in the engine's form:
//   0..31    the file header (file_header.h)
//   32..47   Argon2id salt (16 bytes)
//   48..63   key check: BLAKE2b-128 keyed with the derived key over "vantora key check"
//   64..87   XChaCha20-Poly1305 nonce (24 bytes), fresh for every write
//   88..     ciphertext of the serialized SQLite image plus its 16-byte tag; the associated
//            data is bytes 0..63
// The key is Argon2id (libsodium crypto_pwhash, interactive limits) of the password and salt.
#pragma once

#include "outside/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::dao::detail {

inline constexpr std::size_t kSaltOffset = 32;
inline constexpr std::size_t kCheckOffset = 48;
inline constexpr std::size_t kNonceOffset = 64;
inline constexpr std::size_t kCipherOffset = 88;
inline constexpr std::size_t kTagSize = 16;

struct Key {
    std::array<unsigned char, 16> salt{};
    std::array<unsigned char, 32> key{};
};

// Derives the key of password with a given salt (or a new random one).
Result<Key> deriveKey(std::string_view password, const unsigned char* salt = nullptr);
// The whole file for image under key.
std::string seal(const Key& key, std::string_view image);
// The salt of a file in the engine's form (checks header and length first).
Result<std::array<unsigned char, 16>> saltOf(std::string_view file, const std::string& path);
// Decrypts the image inside file, for an already derived key, into out, which holds
// imageSize(file) bytes. Errors name path.
Status unsealInto(std::string_view file, const Key& key, const std::string& path,
                  unsigned char* out);
// The size of the image inside a file whose salt was read (saltOf succeeded).
inline std::size_t imageSize(std::string_view file) {
    return file.size() - kCipherOffset - kTagSize;
}
// The key of a file: reads its salt and derives the key from password.
Result<Key> keyOf(std::string_view file, std::string_view password, const std::string& path);

// A file opened and flock()ed; the lock follows the file's name across replace().
class LockedFile {
  public:
    LockedFile() = default;
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    LockedFile(LockedFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
    LockedFile& operator=(LockedFile&& o) noexcept {
        if (this != &o) {
            release();
            fd_ = o.fd_;
            path_ = std::move(o.path_);
            o.fd_ = -1;
        }
        return *this;
    }
    ~LockedFile();

    // Opens path and takes a shared or exclusive lock without waiting.
    static Result<LockedFile> open(const std::string& path, bool exclusive);
    // The whole content.
    Result<std::string> readAll() const;
    // Replaces the file's content by bytes: a new file beside it (owner bits only), locked,
    // flushed, renamed over it; the lock moves to the new file. The old content stays whole until the rename.
    Status replace(std::string_view bytes);
    void release();
    const std::string& path() const { return path_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// Replaces the file at path by bytes: a new file beside it (with the old file's owner bits
// only, 0600 when there is none: group and others never read it), flushed, renamed over it. The old content stays whole until
// the rename; on failure the new file is removed.
Status replaceFile(const std::string& path, std::string_view bytes);

// Writes bytes to a new file at path (which must not exist): written beside, flushed, then
// linked into place. mode is the new file's permission bits.
Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode = 0600);

} // namespace vt::dao::detail
