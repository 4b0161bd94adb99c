// A small ordered INI document: "[section]" lines and "key=value" lines. Private to the
// component layer (the registry file is kept in this form).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vt::com::detail {

struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;

    // The value of key, or "" when absent.
    std::string get(std::string_view key) const;
};

struct IniDocument {
    std::vector<IniSection> sections;

    // Parses text; lines before the first section and lines without "=" are dropped.
    static IniDocument parse(std::string_view text);
    // The text form, one blank line between sections.
    std::string format() const;
    IniSection* find(std::string_view name);
    // Removes a section; true when it was there.
    bool remove(std::string_view name);
    // Replaces (or appends) the section with the same name.
    void put(IniSection section);
};

} // namespace vt::com::detail
