/*
 * Keeps the names list sealed in one file and the per-name state in a plain settings file, both in
 * one folder. readWhole does the raw read: a missing file is no file, and only a regular file of
 * at most 16 MiB is read. readList unseals the bytes with dao and parses them with fromJson. If
 * the given password is refused, it tries the built-in catalogue password and, if that works,
 * seals the list again at once through writeList. newId supplies the ids that fromJson gives
 * entries lacking one. Plaintext JSON holding secrets is zeroed as soon as it has been used.
 */
#include "names/store.h"

#include "catalogue/store/store.h"
#include "outside/dao/dao.h"
#include "outside/dao/sealed_bytes.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace vt::names {
namespace {

// Adds a slash only when one is missing, so "data" and "data/" both give "data/names.dat"; an
// empty folder gives "/".
std::string folderOf(const std::string& folder) {
    if (!folder.empty() && folder.back() == '/')
        return folder;
    return folder + "/";
}

// The whole file; nullopt when there is none.
Result<std::optional<std::string>> readWhole(const std::string& path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link is judged as itself and refused by the
    // S_ISREG test below.
    if (::lstat(path.c_str(), &st) != 0) {
        // Only a missing file reads as "no list"; any other stat error fails with its errno text.
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail("cannot read the names file '" + path + "': " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode) || st.st_size > 16 * 1024 * 1024)
        return fail("the names file '" + path + "' is not a regular file of at most 16 MiB");
    auto bytes = catalogue::readFile(path);
    if (!bytes)
        return bytes.error();
    return std::optional<std::string>(std::move(bytes.value()));
}

} // namespace

std::string listPath(const std::string& folder) {
    return folderOf(folder) + "names.dat";
}

std::string statePath(const std::string& folder) {
    return folderOf(folder) + "names.state";
}

Result<std::vector<Name>> readList(const std::string& path, const std::string& password) {
    auto file = readWhole(path);
    if (!file)
        return file.error();
    if (!file.value())
        return std::vector<Name>{};
    const std::string& bytes = *file.value();
    auto image = dao::unsealBytes(bytes, password, path);
    bool reseal = false;
    // The fallback is tried only after a wrong-password failure with a password other than the
    // default; otherwise it would repeat the same attempt. reseal records that the default key
    // opened the file.
    if (!image && image.error().code == dao::kErrWrongPassword &&
        password != catalogue::defaultPassword()) {
        image = dao::unsealBytes(bytes, catalogue::defaultPassword(), path);
        reseal = image.ok();
    }
    if (!image) {
        // Reaching this with a wrong-password code means neither the given key nor the default
        // opened the file.
        if (image.error().code == dao::kErrWrongPassword)
            return fail("the names file '" + path + "' is not sealed with the catalogue's key");
        return fail("the names file '" + path + "' cannot be read: " + image.error().text);
    }
    auto names = fromJson(image.value(), newId);
    // The JSON holds the secrets, so it is wiped whether or not parsing succeeded.
    sodium_memzero(image.value().data(), image.value().size());
    if (!names)
        return fail("the names file '" + path + "' is damaged: " + names.error().text);
    // Resealing comes only after a good parse, so a damaged list is never rewritten; a failed
    // rewrite fails the whole read.
    if (reseal)
        if (Status s = writeList(path, names.value(), password); !s)
            return s.error();
    return names;
}

Status writeList(const std::string& path, const std::vector<Name>& names,
                 const std::string& password) {
    // Secrets are written because this file is sealed; the plain JSON is wiped whether or not
    // sealing worked.
    std::string json = toJson(names, true);
    auto sealed = dao::sealBytes(password, json);
    sodium_memzero(json.data(), json.size());
    if (!sealed)
        return sealed.error();
    if (Status s = dao::replaceSealedFile(path, sealed.value()); !s)
        return fail("the names file '" + path + "' cannot be written: " + s.error().text);
    return okStatus();
}

conf::Settings readState(const std::string& path) {
    return conf::Settings::load(path);
}

Status writeState(const std::string& path, const conf::Settings& state) {
    return state.save(path);
}

std::string newId() {
    if (sodium_init() < 0)
        return "0000000000000000";
    // Eight random bytes, each as two lowercase hex digits, high half first: byte 0xa7 gives "a7",
    // 16 digits in all.
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

} // namespace vt::names
