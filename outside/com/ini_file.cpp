/*
 * Parses and writes a line-based INI form as an ordered list of sections, each holding an ordered
 * list of key/value pairs. parse splits the text on newlines, trims blanks, tabs and trailing CRs,
 * skips comment lines, starts a new section at each bracketed line and adds key=value pairs to the
 * latest section. format writes the sections back in the same order. find, remove and put match
 * section names exactly and act on the first match only.
 */
#include "outside/com/ini_file.h"

namespace vt::com::detail {

namespace {
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}
} // namespace

// Returns the first pair whose key matches, so a later pair with the same key is never seen.
std::string IniSection::get(std::string_view key) const {
    for (const auto& [k, v] : values)
        if (k == key)
            return v;
    return {};
}

IniDocument IniDocument::parse(std::string_view text) {
    IniDocument doc;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        // When no newline is left, the rest of the text was the last line, so text is emptied and
        // the loop ends.
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // A repeated section name is appended as a second section, not merged into the first.
            doc.sections.push_back({std::string(trim(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos || doc.sections.empty())
            continue;
        // Only the first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
        doc.sections.back().values.emplace_back(std::string(trim(line.substr(0, eq))),
                                                std::string(trim(line.substr(eq + 1))));
    }
    return doc;
}

std::string IniDocument::format() const {
    std::string out;
    for (const auto& s : sections) {
        // Puts a blank line between sections but not before the first one.
        if (!out.empty())
            out += '\n';
        out += '[' + s.name + "]\n";
        for (const auto& [k, v] : s.values)
            out += k + '=' + v + '\n';
    }
    return out;
}

IniSection* IniDocument::find(std::string_view name) {
    for (auto& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

bool IniDocument::remove(std::string_view name) {
    for (auto it = sections.begin(); it != sections.end(); ++it)
        if (it->name == name) {
            sections.erase(it);
            return true;
        }
    return false;
}

void IniDocument::put(IniSection section) {
    // Replaces the first section of that name where it stands, keeping its position; a new name is
    // added at the end.
    if (auto* s = find(section.name))
        *s = std::move(section);
    else
        sections.push_back(std::move(section));
}

} // namespace vt::com::detail
