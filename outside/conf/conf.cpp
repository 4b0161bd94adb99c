/*
 * Keeps settings as named sections of key/value strings, read from and written to an INI-like text
 * file, with typed getters and setters over the stored strings. parse is strict: any line that is
 * not a comment, a header, or a key=value after a header empties the whole result and reports that
 * line. load checks and reads a regular file before parsing. save writes text() to a temporary
 * file in the same folder and renames it over the target. current and setCurrent share one
 * process-wide Settings under a mutex and pass copies in and out.
 */
#include "outside/conf/conf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::conf {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // Casts to unsigned char first, because tolower is undefined for negative char values other
    // than EOF.
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Function-local statics are built on first use, and the language makes that initialisation
// thread-safe.
std::mutex& currentMutex() {
    static std::mutex m;
    return m;
}

Settings& currentSettings() {
    static Settings s;
    return s;
}

} // namespace

Settings Settings::parse(std::string_view text, std::string* error) {
    Settings out;
    std::string section;
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counts every line, blank and comment lines included, so the number in an error matches
        // the file.
        ++number;
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        // The size check rejects "[]". That line then has no "=" and is reported as not a setting.
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            section = std::string(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        std::size_t eq = line.find('=');
        // A name of blanks and CRs alone (e.g. "\r=v") is no name: it could not be written back.
        if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty() || section.empty()) {
            if (error) *error = "line " + std::to_string(number) + " is not a setting: " + std::string(line.substr(0, 60));
            return {};
        }
        // A key repeated within a section keeps its last value.
        out.sections_[section][std::string(trim(line.substr(0, eq)))] = std::string(trim(line.substr(eq + 1)));
    }
    if (error) error->clear();
    return out;
}

Settings Settings::load(const std::string& path, std::string* error) {
    if (error) error->clear();
    // O_NONBLOCK keeps open from waiting on a FIFO; the fstat check then refuses anything that is
    // not a regular file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is not an error and gives empty settings with the error cleared.
        if (errno != ENOENT && error) *error = path + ": " + std::strerror(errno);
        return {};
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1024 * 1024) {
        ::close(fd);
        if (error) *error = path + ": not a settings file (a regular file of at most 1 MiB)";
        return {};
    }
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    // Saves errno before close can change it; read returns 0 at end of file and a negative value
    // on error.
    int readErrno = n < 0 ? errno : 0;
    ::close(fd);
    if (readErrno) {
        if (error) *error = path + ": " + std::strerror(readErrno);
        return {};
    }
    std::string why;
    Settings s = parse(text, &why);
    // A parse failure yields empty settings and the parse message with the path in front.
    if (!why.empty() && error) *error = path + ": " + why;
    return s;
}

std::string Settings::text() const {
    std::string out;
    for (const auto& [name, values] : sections_) {
        // Sections that remove has emptied are not written, so no bare header appears.
        if (values.empty()) continue;
        if (!out.empty()) out += '\n';
        out += '[' + name + "]\n";
        for (const auto& [key, value] : values) out += key + '=' + value + '\n';
    }
    return out;
}

Status Settings::save(const std::string& path) const {
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    // The temporary file goes in the target's folder so that rename can replace the target in one
    // step.
    std::string tmp = folder + "/.vantora.conf.XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) return fail("cannot write " + path + ": " + std::strerror(errno));
    std::string body = text();
    std::size_t done = 0;
    while (done < body.size()) {
        ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return fail("cannot write " + path + ": " + std::strerror(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync runs before rename so the new content reaches the disk before it replaces the old
    // file; on any failure the temporary file is removed.
    if (fsync(fd) != 0 || ::close(fd) != 0 || std::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return fail("cannot write " + path + ": " + std::strerror(e));
    }
    return okStatus();
}

std::string Settings::get(std::string_view section, std::string_view key, std::string_view fallback) const {
    auto s = sections_.find(std::string(section));
    if (s == sections_.end()) return std::string(fallback);
    auto v = s->second.find(std::string(key));
    return v == s->second.end() ? std::string(fallback) : v->second;
}

bool Settings::getBool(std::string_view section, std::string_view key, bool fallback) const {
    // A missing key reads as empty, matches neither word list, and so returns fallback.
    std::string v = lower(get(section, key));
    if (v == "true" || v == "yes" || v == "on" || v == "1") return true;
    if (v == "false" || v == "no" || v == "off" || v == "0") return false;
    return fallback;
}

long long Settings::getInt(std::string_view section, std::string_view key, long long fallback, long long min,
                           long long max) const {
    std::string v = get(section, key);
    if (v.empty()) return fallback;
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 10);
    // end must reach the terminator, so "12abc" falls back. ERANGE and values outside [min, max]
    // fall back too: "40" with max 30 returns fallback.
    if (errno != 0 || *end != '\0' || n < min || n > max) return fallback;
    return n;
}

std::vector<std::string> Settings::getList(std::string_view section, std::string_view key) const {
    std::vector<std::string> items;
    std::string v = get(section, key);
    std::string_view rest = v;
    // Items are trimmed and empty ones dropped, so "a, ,b," gives {"a", "b"}.
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        if (!item.empty()) items.emplace_back(item);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return items;
}

void Settings::set(std::string_view section, std::string_view key, std::string_view value) {
    std::string clean(value);
    for (auto& c : clean)
        if (c == '\n' || c == '\r') c = ' ';  // one setting, one line
    // Indexing creates the section when it is missing.
    sections_[std::string(section)][std::string(key)] = clean;
}

void Settings::setBool(std::string_view section, std::string_view key, bool value) {
    set(section, key, value ? "true" : "false");
}

void Settings::setInt(std::string_view section, std::string_view key, long long value) {
    set(section, key, std::to_string(value));
}

void Settings::setList(std::string_view section, std::string_view key, const std::vector<std::string>& items) {
    std::string v;
    for (const auto& item : items) v += (v.empty() ? "" : ",") + item;
    set(section, key, v);
}

void Settings::remove(std::string_view section, std::string_view key) {
    auto s = sections_.find(std::string(section));
    // Leaves the section in place even when it becomes empty; text() skips it.
    if (s != sections_.end()) s->second.erase(std::string(key));
}

// Returns a copy taken under the lock, so the caller never shares state with a later setCurrent.
Settings current() {
    std::lock_guard lock(currentMutex());
    return currentSettings();
}

void setCurrent(Settings settings) {
    std::lock_guard lock(currentMutex());
    currentSettings() = std::move(settings);
}

} // namespace vt::conf
