#include "app/settings_lines.h"

#include <QList>

namespace vt::settings {
namespace {

// Splits on CR LF, CR or LF; a final line end does not start another line.
QList<QByteArray> splitLines(const QByteArray& content) {
    QList<QByteArray> lines;
    QByteArray line;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\r' || c == '\n') {
            lines.append(line);
            line.clear();
            if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
        } else {
            line.append(c);
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

// The last character of line n (0-based); '0' when the file has fewer lines or it is empty.
char lastChar(const QList<QByteArray>& lines, int n) {
    if (n >= lines.size() || lines[n].isEmpty())
        return '0';
    return lines[n].back();
}

// A check box holds 0, 1 or 2; any other character (digits 3 to 9 included) reads as 0.
int checkValue(char c) {
    return (c >= '0' && c <= '2') ? c - '0' : 0;
}

} // namespace

QByteArray defaultFile() {
    return format(Values{});
}

Values parse(const QByteArray& content) {
    const QList<QByteArray> lines = splitLines(content);
    Values v;
    v.startup = checkValue(lastChar(lines, 0));
    v.hostName = lastChar(lines, 1) == '1';
    v.cableModem = checkValue(lastChar(lines, 2));
    v.notify = checkValue(lastChar(lines, 3));
    v.autoView = checkValue(lastChar(lines, 4));
    const char clock = lastChar(lines, 5);
    v.clock = (clock >= '0' && clock <= '2') ? clock - '0' : -1;
    return v;
}

QByteArray format(const Values& v) {
    const int clock = (v.clock >= 0 && v.clock <= 2) ? v.clock : 0;
    QByteArray out;
    auto line = [&out](const char* key, int value) {
        out += key;
        out += '=';
        out += QByteArray::number(value);
        out += "\r\n";
    };
    line("Startup", v.startup);
    line("HostName", v.hostName ? 1 : 0);
    line("CableModem", v.cableModem);
    line("Notify", v.notify);
    line("AutoView", v.autoView);
    line("Clock", clock);
    return out;
}

int clockValue(bool synchronize, int comboIndex) {
    if (!synchronize || comboIndex < 0)
        return 0;
    return comboIndex + 1;
}

} // namespace vt::settings
