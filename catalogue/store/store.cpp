#include "catalogue/store/store.h"
#include "catalogue/store/folders.h"
#include "outside/dao/file_header.h"
#include "outside/dao/sealed_file.h"
#include "outside/log/log.h"
#include "outside/safefs/safefs.h"

#include <cerrno>
#include <cstdint>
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
    // Non-blocking: a FIFO at the name would otherwise hold the program for ever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return fail("cannot read the catalogue key file '" + path + "': " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("the catalogue key file '" + path +
                    "' is not a regular file: remove it and put your key back in its place");
    }
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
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
                    [](const std::string& key) { return writeKeyFile(key); }, keyFilePath()};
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
    // Never waits on a FIFO and never reads a device: only a regular file is a catalogue file.
    auto bytes = safefs::readSmallFile(path, SIZE_MAX, "file");
    if (!bytes)
        return bytes.error();
    if (!bytes.value())
        return fail("cannot read '" + path + "': " + std::strerror(ENOENT));
    return std::move(*bytes.value());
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

std::string baseOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void syncFolder(const std::string& path) {
    int dfd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// The copy that a re-sealing makes beside the catalogue before it takes the catalogue's place.
std::string sealedCopyOf(const std::string& path) {
    return path + ".rekey";
}

// Removes what an interrupted re-keying of path left: its copy "NAME.rekey" and the copy's new
// files ".NAME.rekey.XXXXXX" (each a whole sealed catalogue). Called while the catalogue is
// locked, so no re-keying of ours is running.
void removeRekeyLeftovers(const std::string& path) {
    const std::string copy = sealedCopyOf(path);
    ::unlink(copy.c_str());
    safefs::removeTempCopies(folderOf(path), "." + baseOf(copy) + ".");
}

// Makes the sealed copy of the catalogue at path under newPassword; the catalogue is not
// changed. Fails, with the engine's error, when oldPassword does not open it.
Status sealCopy(dao::IDBEngine& engine, const std::string& path, std::string_view oldPassword,
                std::string_view newPassword) {
    const std::string copy = sealedCopyOf(path);
    ::unlink(copy.c_str()); // a leftover of an interrupted run
    return engine.compactDatabase(path, copy, compactConnectText(newPassword), std::nullopt,
                                  compactConnectText(oldPassword));
}

// Puts the sealed copy in the catalogue's place in one step, and logs the re-sealing.
Status putCopyInPlace(const std::string& path, const char* why) {
    const std::string copy = sealedCopyOf(path);
    if (::rename(copy.c_str(), path.c_str()) != 0) {
        Error e = fail("cannot replace the catalogue '" + path + "': " + std::strerror(errno));
        ::unlink(copy.c_str());
        return e;
    }
    syncFolder(path);
    log::notice("catalogue.resealed", {{"path", path}, {"reason", why}});
    return okStatus();
}

// Whether a sealed copy beside the catalogue opens with password: a re-sealing of ours that was
// cut short after the key was kept (nobody else could seal it with the user's key).
bool copyOpensWith(dao::IDBEngine& engine, const std::string& path, std::string_view password) {
    const std::string copy = sealedCopyOf(path);
    if (::access(copy.c_str(), F_OK) != 0)
        return false;
    auto db = engine.openDatabase(copy, false, true, connectText(password));
    return db && db.value()->close();
}

// Where a new key went: the key file when it holds it now (a keyring that cannot be reached
// leaves it there), else where place keeps new keys.
std::string keptAt(const KeyPlace& place, const std::string& key) {
    auto inFile = readKeyFile();
    if (inFile && inFile.value() && *inFile.value() == key)
        return keyFilePath();
    return place.newKeyIn.empty() ? place.where : place.newKeyIn;
}

Error notAdopted(const std::string& path, const std::string& where) {
    return fail(
        "the catalogue '" + path +
            "' opens only with the built-in password, not with your catalogue key "
            "(looked for in " +
            where +
            "): it was not adopted, since a catalogue that someone else put there would "
            "look just the same. If it is yours (the shipped empty catalogue, or one from "
            "before your key), seal it with your key on purpose: vantora-catalogue adopt '" +
            path + "'",
        kErrNotAdopted);
}

} // namespace

Result<EngineForm> EngineForm::restore(const std::string& path) {
    EngineForm form;
    form.path_ = path;
    form.saved_ = folderOf(path) + "/." + baseOf(path) + ".at-rest";
    auto bytes = readFile(path);
    if (!bytes)
        return bytes.error();
    if (hasHeader(bytes.value()))
        return form;
    // A name left by a process killed meanwhile (another guard of this process may use it while
    // the file has its header, so it goes only now).
    ::unlink(form.saved_.c_str());
    // The file as it is stays under a second name; where links are not possible, its bytes.
    form.linked_ = ::link(path.c_str(), form.saved_.c_str()) == 0;
    if (!form.linked_)
        form.original_ = bytes.value();
    if (auto st = replaceFile(path, withHeader(bytes.value())); !st) {
        if (form.linked_)
            ::unlink(form.saved_.c_str());
        return st.error();
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        form.device_ = st.st_dev;
        form.inode_ = st.st_ino;
        form.active_ = true;
    } else if (form.linked_) {
        ::unlink(form.saved_.c_str());
    }
    return form;
}

EngineForm::EngineForm(EngineForm&& other) noexcept {
    *this = std::move(other);
}

EngineForm& EngineForm::operator=(EngineForm&& other) noexcept {
    if (this != &other) {
        undo();
        path_ = std::move(other.path_);
        saved_ = std::move(other.saved_);
        original_ = std::move(other.original_);
        active_ = other.active_;
        linked_ = other.linked_;
        device_ = other.device_;
        inode_ = other.inode_;
        other.active_ = false;
    }
    return *this;
}

EngineForm::~EngineForm() {
    undo();
}

void EngineForm::keep() {
    if (active_ && linked_)
        ::unlink(saved_.c_str());
    active_ = false;
    original_.clear();
}

void EngineForm::undo() {
    if (!active_)
        return;
    active_ = false;
    struct stat st {};
    // Only the file we made goes: a file the engine wrote since holds newer content.
    const bool ours =
        ::stat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
    if (ours && linked_ && ::rename(saved_.c_str(), path_.c_str()) == 0) {
        syncFolder(path_);
        return;
    }
    if (ours && !linked_)
        (void)replaceFile(path_, original_); // best effort: the content is the same either way
    if (linked_)
        ::unlink(saved_.c_str());
    original_.clear();
}

Status rekeyCatalogue(dao::IDBEngine& engine, const std::string& path, std::string_view oldPassword,
                      std::string_view newPassword) {
    if (Status st = sealCopy(engine, path, oldPassword, newPassword); !st) {
        ::unlink(sealedCopyOf(path).c_str());
        return st;
    }
    return putCopyInPlace(path, "new key");
}

Result<std::unique_ptr<dao::Database>>
openCatalogue(dao::IDBEngine& engine, const std::string& path, std::string_view password) {
    auto form = EngineForm::restore(path);
    if (!form)
        return form.error();
    auto db = engine.openDatabase(path, true, false, connectText(password));
    if (db) {
        form.value().keep();
        removeRekeyLeftovers(path);
    }
    return db;
}

Result<std::unique_ptr<dao::Database>> openUserCatalogue(dao::IDBEngine& engine,
                                                         const std::string& path,
                                                         const KeyPlace& place,
                                                         const OpenChoices& choices) {
    // Whatever fails from here leaves the file as it was.
    auto form = EngineForm::restore(path);
    if (!form)
        return form.error();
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
    auto opened =
        [&](Result<std::unique_ptr<dao::Database>> db) -> Result<std::unique_ptr<dao::Database>> {
        if (!db)
            return lostKey(db.error());
        if (choices.form)
            *choices.form = std::move(form.value());
        else
            form.value().keep();
        removeRekeyLeftovers(path);
        return db;
    };
    auto open = [&](std::string_view password) {
        return opened(engine.openDatabase(path, true, false, connectText(password)));
    };

    if (!key.value()) {
        if (!choices.makeKey)
            return open(defaultPassword());
        // No key yet: the catalogue must still be sealed with the built-in password. The copy
        // sealed with a new key shows it before the key is kept, so that a lost key file is
        // never replaced by a useless new one.
        const std::string fresh = newCatalogueKey();
        if (fresh.empty())
            return fail("the cryptography library cannot start");
        if (Status st = sealCopy(engine, path, defaultPassword(), fresh); !st) {
            ::unlink(sealedCopyOf(path).c_str());
            return lostKey(st.error());
        }
        // The key is kept before the copy takes the catalogue's place: a crash in between
        // leaves a kept key and a copy sealed with it, which the next open puts in place.
        if (Status st = place.write(fresh); !st) {
            ::unlink(sealedCopyOf(path).c_str());
            return st.error();
        }
        const std::string where = keptAt(place, fresh);
        log::notice("catalogue.key_created",
                    {{"path", where},
                     {"catalogue", path},
                     {"note", "back up the key together with the catalogue: a backup of the "
                              "catalogue without it cannot be opened"}});
        if (choices.keyCreated)
            choices.keyCreated(where);
        if (Status st = putCopyInPlace(path, "new key"); !st)
            return st.error();
        return open(fresh);
    }

    const std::string& mine = *key.value();
    auto db = engine.openDatabase(path, true, false, connectText(mine));
    if (db || db.error().code != dao::kErrWrongPassword)
        return opened(std::move(db));
    if (copyOpensWith(engine, path, mine)) {
        if (Status st = putCopyInPlace(path, "an interrupted re-sealing finished"); !st)
            return st.error();
        return open(mine);
    }
    // Sealed with the built-in password? Only then can a copy under the user's key be made; it
    // takes the catalogue's place only when the catalogue is adopted.
    if (Status st = sealCopy(engine, path, defaultPassword(), mine); !st) {
        ::unlink(sealedCopyOf(path).c_str());
        return st.error().code == dao::kErrWrongPassword ? lostKey(db.error()) : st.error();
    }
    if (!choices.adopt || !choices.adopt(path, place.where)) {
        ::unlink(sealedCopyOf(path).c_str());
        log::warning("catalogue.not_adopted", {{"path", path}});
        return notAdopted(path, place.where);
    }
    if (Status st = putCopyInPlace(path, "adopted"); !st)
        return st.error();
    return open(mine);
}

} // namespace vt::catalogue
