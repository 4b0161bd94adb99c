// The extension settings file (vantora.conf): a text either reads whole or is refused whole
// with the line named; what was read is written and read back unchanged; and a value set from
// outside text (e.g. a settings window) cannot add a section or key of its own.
#include "outside/conf/conf.h"
#include "fuzz/check.h"
#include "fuzz/input.h"

#include <string>

namespace {

std::string trimmed(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.pop_back();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vt::fuzz::Input in(data, size);
    const std::string value(in.piece());
    const std::string_view text = in.rest();

    std::string error = "unset";
    const vt::conf::Settings s = vt::conf::Settings::parse(text, &error);
    if (!error.empty()) {
        VT_FUZZ_CHECK(error.rfind("line ", 0) == 0);
        VT_FUZZ_CHECK(s == vt::conf::Settings{});
        return 0;
    }
    // Written and read again: the same settings, no error.
    const std::string written = s.text();
    std::string again = "unset";
    const vt::conf::Settings back = vt::conf::Settings::parse(written, &again);
    VT_FUZZ_CHECK(again.empty());
    VT_FUZZ_CHECK(back == s);
    VT_FUZZ_CHECK(back.text() == written);

    // Readers of a setting never fail, whatever the text holds.
    (void)s.getBool("a", "b", false);
    (void)s.getInt("a", "b", 0, -5, 5);
    (void)s.getList("a", "b");

    // A value from outside, set under a section and key the file already has (or a fixed one),
    // comes back as itself with blanks at its ends trimmed, and changes nothing else.
    vt::conf::Settings changed = back;
    changed.set("sec", "key", value);
    std::string err2 = "unset";
    const vt::conf::Settings reread = vt::conf::Settings::parse(changed.text(), &err2);
    VT_FUZZ_CHECK(err2.empty());
    std::string clean = value;
    for (char& c : clean)
        if (c == '\n' || c == '\r')
            c = ' ';
    vt::conf::Settings expected = back;
    expected.set("sec", "key", trimmed(clean));
    VT_FUZZ_CHECK(reread == expected);
    return 0;
}
