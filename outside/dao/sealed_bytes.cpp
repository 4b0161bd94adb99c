/*
 * Seals caller-supplied bytes with a password in the same file layout the engine uses for
 * databases, opens such bytes again, and replaces a file holding them. Each call derives its key
 * afresh from the password and a salt, and wipes the key bytes as soon as sealing or unsealing
 * ends, whether or not it succeeded.
 */
#include "outside/dao/sealed_bytes.h"

#include "outside/dao/sealed_file.h"

#include <sodium.h>

namespace vt::dao {

Result<std::string> sealBytes(std::string_view password, std::string_view plain) {
    auto key = detail::deriveKey(password);
    if (!key)
        return key.error();
    std::string sealed = detail::seal(key.value(), plain);
    sodium_memzero(key.value().key.data(), key.value().key.size());
    return sealed;
}

Result<std::string> unsealBytes(std::string_view sealed, std::string_view password,
                                const std::string& path) {
    auto key = detail::keyOf(sealed, password, path);
    if (!key)
        return key.error();
    // keyOf succeeded, so saltOf has already checked that the file is at least 104 bytes long;
    // imageSize cannot wrap, and plain gets exactly the room decryption fills.
    std::string plain(detail::imageSize(sealed), '\0');
    Status s = detail::unsealInto(sealed, key.value(), path,
                                  reinterpret_cast<unsigned char*>(plain.data()));
    sodium_memzero(key.value().key.data(), key.value().key.size());
    if (!s)
        return s.error();
    return plain;
}

Status replaceSealedFile(const std::string& path, std::string_view bytes) {
    return detail::replaceFile(path, bytes);
}

} // namespace vt::dao
