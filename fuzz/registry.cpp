// The component registry reader: the registry file's INI form reads and writes back the same
// document; a class id written in a section name reads back as itself; the look-ups by class
// id and ProgID find what a plain walk over the document finds; and registering a class keeps
// every other entry of whatever file was there. The registry lives in a private temporary
// data folder ($XDG_DATA_HOME) for the run.
#include "fuzz/check.h"
#include "fuzz/input.h"
#include "outside/com/com.h"
#include "outside/com/ini_file.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using vt::com::Guid;
using vt::com::detail::IniDocument;
using vt::com::detail::IniSection;

namespace {

std::string dataHome;

void removeDataHome() {
    std::error_code ec;
    std::filesystem::remove_all(dataHome, ec);
}

void writeRegistry(std::string_view text) {
    std::ofstream out(vt::com::registry::path(), std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    VT_FUZZ_CHECK(out.good());
}

bool sameDocument(const IniDocument& a, const IniDocument& b) {
    if (a.sections.size() != b.sections.size())
        return false;
    for (std::size_t i = 0; i < a.sections.size(); ++i)
        if (a.sections[i].name != b.sections[i].name ||
            a.sections[i].values != b.sections[i].values)
            return false;
    return true;
}

std::string trimmedClean(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.pop_back();
    return s;
}

Guid guidOf(vt::fuzz::Input& in) {
    Guid g;
    g.data1 = static_cast<std::uint32_t>(in.u64());
    g.data2 = in.byte();
    g.data3 = in.byte();
    for (auto& b : g.data4)
        b = in.byte();
    return g;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* shm = "/dev/shm";
    std::string base = std::filesystem::is_directory(shm) ? shm : "/tmp";
    std::string pattern = base + "/vt-fuzz-registry.XXXXXX";
    VT_FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    dataHome = pattern;
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    std::filesystem::create_directories(dataHome + "/vantora");
    std::atexit(removeDataHome);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (dataHome.empty())
        LLVMFuzzerInitialize(nullptr, nullptr);
    vt::fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const Guid newClass = guidOf(in);
    const std::string progId(in.piece());
    const std::string library(in.piece());
    const std::string_view text = in.rest();

    // The document reads back from its own text.
    const IniDocument doc = IniDocument::parse(text);
    VT_FUZZ_CHECK(sameDocument(IniDocument::parse(doc.format()), doc));

    // Class ids in section names: read, written in the braced form, read again.
    for (const auto& s : doc.sections) {
        if (s.name.rfind("CLSID ", 0) != 0)
            continue;
        if (const auto g = Guid::parse(std::string_view(s.name).substr(6))) {
            const auto back = Guid::parse(g->toString());
            VT_FUZZ_CHECK(back && *back == *g && g->toString().size() == 38);
        }
    }

    writeRegistry(text);
    // Look-ups agree with a plain walk: the first section of that name, its first value.
    for (const auto& s : doc.sections) {
        if (s.name.rfind("CLSID ", 0) != 0)
            continue;
        const auto g = Guid::parse(std::string_view(s.name).substr(6));
        if (!g)
            continue;
        const IniSection* first = nullptr;
        for (const auto& t : doc.sections)
            if (t.name == "CLSID " + g->toString()) {
                first = &t;
                break;
            }
        const auto found = vt::com::registry::findClass(*g);
        VT_FUZZ_CHECK(found.has_value() == (first != nullptr));
        if (found)
            VT_FUZZ_CHECK(found->clsid == *g && found->progId == first->get("ProgID") &&
                          found->library == first->get("Library"));
        const std::string p = s.get("ProgID");
        if (!p.empty()) {
            const auto byName = vt::com::registry::findProgId(p);
            const IniSection* owner = nullptr;
            for (const auto& t : doc.sections)
                if (t.name.rfind("CLSID ", 0) == 0 && t.get("ProgID") == p) {
                    owner = &t;
                    break;
                }
            VT_FUZZ_CHECK(owner != nullptr);
            const auto ownerId = Guid::parse(std::string_view(owner->name).substr(6));
            VT_FUZZ_CHECK(byName.has_value() == ownerId.has_value());
            // The class a ProgID names is served as that class's own entry says, when it has one
            // under its canonical name; otherwise as the entry that named it.
            if (byName) {
                VT_FUZZ_CHECK(byName->clsid == *ownerId);
                if (const auto served = vt::com::registry::findClass(*ownerId))
                    VT_FUZZ_CHECK(byName->progId == served->progId &&
                                  byName->library == served->library);
                else
                    VT_FUZZ_CHECK(byName->progId == p);
            }
        }
    }
    if (mode % 4 != 1)
        return 0;

    // Registering a class over whatever file was there keeps every other entry.
    const vt::com::ClassEntry entry{newClass, progId, "Fuzz", library};
    VT_FUZZ_CHECK(vt::com::registry::registerClass(entry).ok());
    std::ifstream file(vt::com::registry::path(), std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(file), {}};
    const IniDocument after = IniDocument::parse(written);
    const std::string own = "CLSID " + newClass.toString();
    std::size_t next = 0;
    for (const auto& s : doc.sections) {
        const bool claimsProgId = !progId.empty() && s.name.rfind("CLSID ", 0) == 0 &&
                                  s.name != own && s.get("ProgID") == progId;
        if (claimsProgId)
            continue;
        VT_FUZZ_CHECK(next < after.sections.size());
        const IniSection& kept = after.sections[next++];
        VT_FUZZ_CHECK(kept.name == s.name);
        if (s.name != own ||
            &s != &*std::find_if(doc.sections.begin(), doc.sections.end(),
                                 [&](const IniSection& t) { return t.name == own; }))
            VT_FUZZ_CHECK(kept.values == s.values);
    }
    const auto found = vt::com::registry::findClass(newClass);
    VT_FUZZ_CHECK(found && found->clsid == newClass && found->progId == trimmedClean(progId) &&
                  found->library == trimmedClean(library) && found->name == "Fuzz");
    return 0;
}
