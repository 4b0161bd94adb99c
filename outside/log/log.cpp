#include "outside/log/log.h"
#include "outside/safefs/safefs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace vt::log {
namespace {

struct State {
    std::mutex mutex;
    Options options;
    int fd = -1;
    long long size = 0;
    Sink sink;
    Observer observer;
};

State& state() {
    static State s;
    return s;
}

bool isSecretKey(std::string_view key) {
    std::string k(key);
    for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"password", "passwd", "passphrase", "secret", "key"})
        if (k.find(word) != std::string::npos) return true;
    return false;
}

// Keys whose values are addresses or server names (a text without a scheme is then read as
// "user:password@host").
bool isAddressKey(std::string_view key) {
    std::string k(key);
    for (auto& c : k)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* word : {"address", "url", "host", "server", "site"})
        if (k.find(word) != std::string::npos)
            return true;
    return false;
}

// The value as it may be written: secrets hidden, user information of addresses left out.
std::string shownValue(const Field& f) {
    if (isSecretKey(f.key))
        return "(hidden)";
    return withoutUserInfo(f.value, isAddressKey(f.key));
}

bool needsQuotes(std::string_view v) {
    if (v.empty()) return true;
    for (char c : v)
        if (c == ' ' || c == '"' || c == '=' || c == '\t' || static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

void appendValue(std::string& out, std::string_view v) {
    if (!needsQuotes(v)) {
        out += v;
        return;
    }
    out += '"';
    for (char c : v) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += ' ';
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string timeStamp() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm local{};
    localtime_r(&tv.tv_sec, &local);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(tv.tv_usec / 1000));
    char zone[16];
    std::strftime(zone, sizeof zone, "%z", &local);
    return std::string(buf) + zone;
}

bool writeAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Opens the log file for appending. Never through a link, never waiting on a FIFO (a FIFO or
// any other non-regular file is refused), and never a file of another user: their file would
// take our lines, and they could read it. *why says what is wrong when -1 is returned.
int openFile(const std::string& path, long long* size, std::string* why) {
    int fd = ::open(path.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                    0600);
    if (fd < 0) {
        // A FIFO without a reader (or a socket) answers a non-blocking open for writing so.
        *why = errno == ENXIO ? "it is not a regular file" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *why = "it is not a regular file";
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        *why = "it belongs to user " + std::to_string(st.st_uid) + ", not to you (" +
               std::to_string(::geteuid()) + ")";
        return -1;
    }
    fchmod(fd, st.st_mode & 0600);  // a log never widens to group or others
    *size = st.st_size;
    return fd;
}

bool makeFolders(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Rotates when the next line would pass the bound: path -> path.1, a new path.
void rotateIfNeeded(State& s, std::size_t next) {
    if (s.fd < 0 || s.options.maxBytes <= 0 || s.size + static_cast<long long>(next) <= s.options.maxBytes) return;
    ::close(s.fd);
    std::string old = s.options.path + ".1";
    std::rename(s.options.path.c_str(), old.c_str());
    std::string why;
    s.fd = openFile(s.options.path, &s.size, &why);
}

} // namespace

const char* levelName(Level level) {
    switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Notice: return "notice";
    case Level::Warning: return "warning";
    case Level::Error: return "error";
    }
    return "info";
}

std::string defaultPath() {
    std::string base;
    if (const char* s = std::getenv("XDG_STATE_HOME"); s && *s == '/') {
        base = s;
    } else {
        // The home folder as everywhere else ($HOME, else the password database): never the
        // current folder, which may be anybody's.
        const std::string home = safefs::homeFolder();
        if (home.empty()) return {};
        base = home + "/.local/state";
    }
    return base + "/vantora/vantora.log";
}

std::string formatLine(Level level, std::string_view event, const std::vector<Field>& fields) {
    std::string out = levelName(level);
    out += ' ';
    out += event;
    for (const auto& f : fields) {
        out += ' ';
        out += f.key;
        out += '=';
        appendValue(out, shownValue(f));
    }
    return out;
}

bool open(const Options& options, std::string* error) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.options = options;
    if (options.path.empty()) return true;
    long long size = 0;
    int fd = -1;
    std::string why;
    const auto slash = options.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : options.path.substr(0, slash);
    if (!makeFolders(options.path)) {
        why = std::strerror(errno);
    } else if (auto st = safefs::checkPrivateFolder(folder, "log folder"); !st) {
        // Whoever may write the folder could swap the file under us.
        why = st.error().text;
    } else {
        fd = openFile(options.path, &size, &why);
    }
    if (fd < 0) {
        if (error) *error = "cannot open the log " + options.path + ": " + why;
        s.options.path.clear();
        return false;
    }
    s.fd = fd;
    s.size = size;
    return true;
}

void close() {
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.options = Options{};
}

void write(Level level, std::string_view event, std::initializer_list<Field> fields) {
    write(level, event, std::vector<Field>(fields));
}

void write(Level level, std::string_view event, const std::vector<Field>& fields) {
    std::string line = timeStamp() + ' ' + formatLine(level, event, fields) + '\n';
    // A line that a sink or an observer causes on its own thread (a library's warning, say)
    // cannot wait for the lock its caller holds: it goes to standard error.
    thread_local bool writing = false;
    if (writing) {
        writeAll(STDERR_FILENO, line);
        return;
    }
    writing = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{writing};
    State& s = state();
    std::lock_guard lock(s.mutex);
    rotateIfNeeded(s, line.size());
    if (s.fd >= 0 && writeAll(s.fd, line)) {
        s.size += static_cast<long long>(line.size());
        if (s.options.alsoStderr) writeAll(STDERR_FILENO, line);
    } else {
        writeAll(STDERR_FILENO, line);  // no file (yet): standard error is the log
    }
    if (s.sink) {
        line.pop_back();
        s.sink(level, line);
    }
    if (s.observer) {
        std::vector<Field> shown = fields;
        for (auto& f : shown)
            f.value = shownValue(f);
        s.observer(level, event, shown);
    }
}

void setSink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.sink = std::move(sink);
}

void setObserver(Observer observer) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
}

std::vector<std::string> lastLines(std::size_t n) {
    std::string path;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        path = s.options.path;
    }
    std::vector<std::string> lines;
    if (path.empty() || n == 0) return lines;
    // The file is bounded, so reading it whole is fine; never waiting on a FIFO at its name.
    auto read = safefs::readSmallFile(path, 8 * 1024 * 1024, "log");
    if (!read || !read.value()) return lines;
    const std::string& text = *read.value();
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') --end;
    while (lines.size() < n && end > 0) {
        std::size_t start = text.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        lines.push_back(text.substr(start, end - start));
        end = start == 0 ? 0 : start - 1;
        if (start == 0) break;
    }
    return {lines.rbegin(), lines.rend()};
}

} // namespace vt::log
