#include "catalogue/store/store.h"
#include "catalogue/store/folders.h"
#include "outside/dao/file_header.h"
#include "outside/dao/sealed_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
    std::string path = keyFilePath();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return defaultPassword();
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
    return text;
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
    if (db || db.error().code != dao::kErrWrongPassword || password == defaultPassword())
        return db;
    // The shipped catalogue (or one from before the key file) is sealed with the built-in
    // password: it takes the key file's password now. When that fails too, the first error
    // stands.
    if (!rekeyCatalogue(engine, path, defaultPassword(), password))
        return db;
    return engine.openDatabase(path, true, false, connectText(password));
}

} // namespace vt::catalogue
