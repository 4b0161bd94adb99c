// The program's log: one line per event, "TIME LEVEL event key=value ...", for every part that
// has something to tell about what the cycle did. Before open() is called (and in tools and
// tests), lines go to standard error; after it, to the log file (0600, bounded, one rotated
// file). A field whose key names a secret (password, passphrase, key, secret) is never written:
// its value is replaced by "(hidden)"; no value keeps the user information of an address in it
// (withoutUserInfo). Never pass a page text as a value.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vt::log {

// Priorities, in the journal's order of importance (Error is the most important).
enum class Level { Debug, Info, Notice, Warning, Error };

struct Field {
    std::string key;
    std::string value;
};

struct Options {
    std::string path;                  // the log file; "" keeps standard error
    long long maxBytes = 1024 * 1024;  // past this the file becomes path + ".1" and a new one starts
    bool alsoStderr = false;           // copy every line to standard error too
};

// The default log file: $XDG_STATE_HOME/vantora/vantora.log (~/.local/state/vantora/...), the
// home folder found as safefs finds it; "" when no home folder is known (standard error then).
std::string defaultPath();

// Sends the following lines to options.path (its folder is created 0700). False, with the
// reason in *error, when the file cannot be opened; lines then keep going to standard error.
// A folder that others may write or that belongs to another user is refused, and so is a file
// of another user, a link or anything but a regular file.
bool open(const Options& options, std::string* error = nullptr);
// Back to standard error (closes the file).
void close();

// Writes one event.
void write(Level level, std::string_view event, std::initializer_list<Field> fields = {});
void write(Level level, std::string_view event, const std::vector<Field>& fields);
inline void info(std::string_view event, std::initializer_list<Field> fields = {}) { write(Level::Info, event, fields); }
inline void notice(std::string_view event, std::initializer_list<Field> fields = {}) { write(Level::Notice, event, fields); }
inline void warning(std::string_view event, std::initializer_list<Field> fields = {}) { write(Level::Warning, event, fields); }
inline void error(std::string_view event, std::initializer_list<Field> fields = {}) { write(Level::Error, event, fields); }

// The line as written, without the time stamp: "LEVEL event key=value ..." (values with
// spaces, quotes or '=' are quoted; secret fields hidden). Pure; used by write().
std::string formatLine(Level level, std::string_view event, const std::vector<Field>& fields);
// "debug", "info", "notice", "warning", "error".
const char* levelName(Level level);

// The text with the user information of every address in it left out: the user name and
// password between "://" and an "@" before the host's end. With server, a text that has no
// "://" is read as a server name ("user:password@host/...") and loses what stands before its
// "@" too. Every address written to the log, the journal, a notification or a tooltip goes
// through it; the log applies it to every value (as a server name where the key names one:
// address, url, host, server, site).
std::string withoutUserInfo(std::string_view text, bool server = false);

// A further receiver of every line (time stamp included), e.g. the journal or a test; an
// empty function removes it. Called under the log's lock: it must not log.
using Sink = std::function<void(Level level, const std::string& line)>;
void setSink(Sink sink);

// A receiver of every event as given (secret fields hidden, user information left out), e.g. the
// desktop part that turns a cycle's events into notifications; an empty function removes it. Called
// under the log's lock, on the thread that logs: it must not log, and should only record or post.
using Observer =
    std::function<void(Level level, std::string_view event, const std::vector<Field>& fields)>;
void setObserver(Observer observer);

// The last n lines of the current log file (fewer when it is shorter), oldest first.
std::vector<std::string> lastLines(std::size_t n);

} // namespace vt::log
