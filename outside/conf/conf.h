// The extension settings file vantora.conf (settings folder, beside vantora.ini): an INI file
// of "[section]" and "key=value" lines, read once at start and after a settings window's "OK",
// written whole (new file, 0600, then renamed over the old one). Every extension reads its own
// section through this; every setting has a default that keeps the program's plain behaviour,
// so a missing file means "no extensions".
#pragma once

#include "outside/result.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vt::conf {

class Settings {
public:
    // Parses text. A line that is not blank, a comment (# or ;), "[section]" or "key=value"
    // makes the whole text malformed: the result is empty and *error says which line.
    static Settings parse(std::string_view text, std::string* error = nullptr);
    // Reads path. A missing file gives empty settings and no error; an unreadable or malformed
    // one gives empty settings and the reason in *error.
    static Settings load(const std::string& path, std::string* error = nullptr);

    // The file's text: sections and keys in name order.
    std::string text() const;
    // Writes text() to path: a new file in the same folder (0600), flushed, renamed over path
    // (a symbolic link at path is replaced, never written through).
    Status save(const std::string& path) const;

    std::string get(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
    // true/yes/on/1 and false/no/off/0; anything else is the fallback.
    bool getBool(std::string_view section, std::string_view key, bool fallback) const;
    // A whole number within [min, max]; anything else is the fallback.
    long long getInt(std::string_view section, std::string_view key, long long fallback, long long min,
                     long long max) const;
    // Comma-separated items, trimmed, empty ones dropped.
    std::vector<std::string> getList(std::string_view section, std::string_view key) const;

    void set(std::string_view section, std::string_view key, std::string_view value);
    void setBool(std::string_view section, std::string_view key, bool value);
    void setInt(std::string_view section, std::string_view key, long long value);
    void setList(std::string_view section, std::string_view key, const std::vector<std::string>& items);
    void remove(std::string_view section, std::string_view key);

    bool operator==(const Settings&) const = default;

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

// The program-wide settings (a copy: safe from any thread).
Settings current();
void setCurrent(Settings settings);

} // namespace vt::conf
