// The six-line settings file (vantora.ini): every input reads into values in their ranges, the
// reading agrees with a plain line split, and the written form of what was read reads back the
// same.
#include "app/settings_lines.h"
#include "fuzz/check.h"

#include <string>
#include <vector>

namespace {

// Lines the plain way: every CR LF and lone CR becomes LF, then split; a final line end does not
// start another line.
std::vector<std::string> plainLines(std::string text) {
    std::string unified;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            unified += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            unified += text[i];
        }
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < unified.size()) {
        const std::size_t nl = unified.find('\n', from);
        if (nl == std::string::npos) {
            lines.push_back(unified.substr(from));
            break;
        }
        lines.push_back(unified.substr(from, nl - from));
        from = nl + 1;
    }
    return lines;
}

char last(const std::vector<std::string>& lines, std::size_t n) {
    return n < lines.size() && !lines[n].empty() ? lines[n].back() : '0';
}

int check(char c) {
    return c == '1' ? 1 : c == '2' ? 2 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const vt::settings::Values v = vt::settings::parse(content);

    const auto lines = plainLines(std::string(content.constData(), size));
    VT_FUZZ_CHECK(v.startup == check(last(lines, 0)));
    VT_FUZZ_CHECK(v.hostName == (last(lines, 1) == '1'));
    VT_FUZZ_CHECK(v.cableModem == check(last(lines, 2)));
    VT_FUZZ_CHECK(v.notify == check(last(lines, 3)));
    VT_FUZZ_CHECK(v.autoView == check(last(lines, 4)));
    const char clock = last(lines, 5);
    VT_FUZZ_CHECK(v.clock == (clock >= '0' && clock <= '2' ? clock - '0' : -1));

    // What was read, written and read again, is what was read (a clock left alone is written 0).
    vt::settings::Values written = v;
    if (written.clock < 0)
        written.clock = 0;
    const vt::settings::Values back = vt::settings::parse(vt::settings::format(v));
    VT_FUZZ_CHECK(back.startup == written.startup && back.hostName == written.hostName &&
                  back.cableModem == written.cableModem && back.notify == written.notify &&
                  back.autoView == written.autoView && back.clock == written.clock);
    return 0;
}
