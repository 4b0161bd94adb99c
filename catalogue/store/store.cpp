#include "catalogue/store/store.h"
#include "catalogue/store/folders.h"
#include "outside/dao/file_header.h"
#include "outside/dao/sealed_file.h"
#include "outside/safefs/safefs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::catalogue {

std::string defaultPassword() {
    // Thirteen digits of a fixed walk through 0..9, built digit by digit.
    std::string digits;
    for (int i = 0; i < 13; ++i)
        digits.push_back(static_cast<char>(48 + (7 * i + 3) % 10));
    return digits;
}

std::string keyFilePath() {
    return settingsFolder() + "/catalogue.key";
}

Result<std::string> cataloguePassword() {
    auto key = readKeyFile();
    if (!key)
        return key.error();
    return key.value() ? *key.value() : defaultPassword();
}

Result<std::optional<std::string>> readKeyFile() {
    std::string path = keyFilePath();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail("cannot read the catalogue key file '" + path + "': " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        ::close(fd);
        return fail("the catalogue key file '" + path +
                    "' must be a file of yours that only you can read (chmod 600)");
    }
    std::string text;
    char buf[512];
    ssize_t n;
    while (text.size() < 4096) {
        n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // A partly read key would open nothing, or seal the catalogue with a wrong key.
            int err = errno;
            ::close(fd);
            return fail("cannot read the catalogue key file '" + path + "': " + std::strerror(err));
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.empty())
        return fail("the catalogue key file '" + path + "' is empty");
    return std::optional<std::string>(text);
}

Status writeKeyFile(std::string_view key) {
    // Created new (never over an existing name, never through a link), readable by the user only.
    return dao::detail::writeNewFile(keyFilePath(), std::string(key) + "\n", 0600);
}

std::string newCatalogueKey() {
    if (sodium_init() < 0)
        return {};
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char text[2 * sizeof bytes + 1];
    sodium_bin2hex(text, sizeof text, bytes, sizeof bytes);
    sodium_memzero(bytes, sizeof bytes);
    return text;
}

KeyPlace keyFilePlace() {
    return KeyPlace{"the key file '" + keyFilePath() + "'", [] { return readKeyFile(); },
                    [](const std::string& key) { return writeKeyFile(key); }};
}

std::string connectText(std::string_view password) {
    return "; pwd=" + std::string(password);
}

std::string compactConnectText(std::string_view password) {
    return ";pwd=" + std::string(password);
}

bool hasHeader(std::string_view bytes) {
    return bytes.size() >= dao::kFileHeaderSize &&
           bytes.substr(0, dao::kFileHeaderSize) == dao::fileHeader();
}

std::string withHeader(std::string_view bytes) {
    if (hasHeader(bytes))
        return std::string(bytes);
    return dao::fileHeader() + std::string(bytes);
}

std::string atRest(std::string_view bytes) {
    if (hasHeader(bytes))
        return std::string(bytes.substr(dao::kFileHeaderSize));
    return std::string(bytes);
}

Result<std::string> readFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot read '" + path + "': " + std::strerror(errno));
    std::string data;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail("cannot read '" + path + "': " + std::strerror(err));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

Status replaceFile(const std::string& path, std::string_view bytes) {
    return dao::detail::replaceFile(path, bytes);
}

Result<bool> restoreHeader(const std::string& path) {
    auto bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    if (hasHeader(bytes.value()))
        return false;
    // The file is binary: the header goes in front and nothing is appended.
    if (auto st = replaceFile(path, withHeader(bytes.value())); !st)
        return st.error();
    return true;
}

Result<com::Ptr<dao::IDBEngine>> createEngine() {
    return com::create<dao::IDBEngine>(dao::CLSID_DBEngine, dao::IID_IDBEngine);
}

namespace {

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Removes what an interrupted re-keying of path left: its copy "NAME.rekey" and the copy's new
// files ".NAME.rekey.XXXXXX" (each a whole sealed catalogue). Called while the catalogue is
// locked, so no re-keying of ours is running.
void removeRekeyLeftovers(const std::string& path) {
    const std::string copy = path + ".rekey";
    ::unlink(copy.c_str());
    const std::string base =
        copy.substr(copy.rfind('/') == std::string::npos ? 0 : copy.rfind('/') + 1);
    safefs::removeTempCopies(folderOf(path), "." + base + ".");
}

} // namespace

Status rekeyCatalogue(dao::IDBEngine& engine, const std::string& path, std::string_view oldPassword,
                      std::string_view newPassword) {
    const std::string copy = path + ".rekey";
    ::unlink(copy.c_str()); // a leftover of an interrupted run
    Status st = engine.compactDatabase(path, copy, compactConnectText(newPassword), std::nullopt,
                                       compactConnectText(oldPassword));
    if (st) {
        auto bytes = readFile(copy);
        st = bytes ? replaceFile(path, bytes.value()) : Status(bytes.error());
    }
    ::unlink(copy.c_str());
    return st;
}

Result<std::unique_ptr<dao::Database>>
openCatalogue(dao::IDBEngine& engine, const std::string& path, std::string_view password) {
    auto restored = restoreHeader(path);
    if (!restored)
        return restored.error();
    auto db = engine.openDatabase(path, true, false, connectText(password));
    if (db || db.error().code != dao::kErrWrongPassword || password == defaultPassword()) {
        if (db)
            removeRekeyLeftovers(path);
        return db;
    }
    // The shipped catalogue (or one from before the key file) is sealed with the built-in
    // password: it takes the key file's password now. When that fails too, the first error
    // stands.
    if (!rekeyCatalogue(engine, path, defaultPassword(), password))
        return db;
    db = engine.openDatabase(path, true, false, connectText(password));
    if (db)
        removeRekeyLeftovers(path);
    return db;
}

Result<std::unique_ptr<dao::Database>>
openUserCatalogue(dao::IDBEngine& engine, const std::string& path, const KeyPlace& place) {
    auto key = place.read();
    if (!key)
        return key.error();
    auto lostKey = [&](Error e) {
        if (e.code == dao::kErrWrongPassword)
            e.text += key.value() ? " (the key was read from " + place.where + ")"
                                  : " (no catalogue key was found in " + place.where +
                                        ", and the catalogue is not sealed with the built-in "
                                        "password: put back the key file you backed up with it)";
        return e;
    };
    if (key.value()) {
        auto db = openCatalogue(engine, path, *key.value());
        return db ? std::move(db) : Result<std::unique_ptr<dao::Database>>(lostKey(db.error()));
    }
    // No key yet: the catalogue must still be sealed with the built-in password. Check that
    // before a key is made, so that a lost key file is never replaced by a useless new one.
    {
        auto db = openCatalogue(engine, path, defaultPassword());
        if (!db)
            return lostKey(db.error());
        if (auto st = db.value()->close(); !st)
            return st.error();
    }
    const std::string fresh = newCatalogueKey();
    if (fresh.empty())
        return fail("the cryptography library cannot start");
    // The key is kept before the catalogue is re-sealed with it: a crash in between leaves a
    // kept key and a catalogue that the next open re-seals (see openCatalogue).
    if (auto st = place.write(fresh); !st)
        return st.error();
    return openCatalogue(engine, path, fresh);
}

} // namespace vt::catalogue
