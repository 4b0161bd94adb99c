// The main program's pure rules: settings lines, caption, clock texts, browser command cut,
// command splitting, desktop Exec= lines and the file dialog's filters.
#include "app/browser.h"
#include "app/settings_lines.h"
#include "app/status_rules.h"
#include "outside/dialogs/dialogs.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace vt;

namespace {

// The want fields are listed in the order startup, hostName, cableModem, notify, autoView, clock,
// the order the loop below checks them.
struct SettingsCase {
    const char* name;
    QByteArray file;
    settings::Values want;
};

TEST(SettingsLines, ReadsTheLastCharacterOfEachLine) {
    using V = settings::Values;
    // Lines are taken by position and only their last character counts, so keys never matter: in
    // "digits 3 to 9", Notify=2 gives 2, HostName=2 gives false and Clock=5 gives -1; a missing
    // clock line reads as 0, while a clock line with a bad last character reads as -1.
    const SettingsCase cases[] = {
        {"defaults", settings::defaultFile(), V{0, false, 0, 0, 0, 0}},
        {"all set",
         "Startup=1\r\nHostName=1\r\nCableModem=1\r\nNotify=1\r\nAutoView=1\r\nClock=2\r\n",
         V{1, true, 1, 1, 1, 2}},
        {"keys never compared", "x=1\r\ny=1\r\nz=0\r\nw=1\r\nv=0\r\nu=1\r\n",
         V{1, true, 0, 1, 0, 1}},
        {"missing = and blank before the digit",
         "Startup 1\r\nHostName=  1\r\n0\r\n0\r\n0\r\n0\r\n", V{1, true, 0, 0, 0, 0}},
        {"LF only", "Startup=1\nHostName=1\nCableModem=1\nNotify=0\nAutoView=1\nClock=1\n",
         V{1, true, 1, 0, 1, 1}},
        {"CR only", "Startup=0\rHostName=1\rCableModem=0\rNotify=1\rAutoView=0\rClock=2\r",
         V{0, true, 0, 1, 0, 2}},
        {"no final line end", "1\r\n0\r\n0\r\n0\r\n0\r\nClock=1", V{1, false, 0, 0, 0, 1}},
        {"fewer lines read as 0", "Startup=1\r\nHostName=1\r\n", V{1, true, 0, 0, 0, 0}},
        {"empty file", "", V{0, false, 0, 0, 0, 0}},
        {"digits 3 to 9 read as 0",
         "Startup=3\r\nHostName=2\r\nCableModem=9\r\nNotify=2\r\n"
         "AutoView=7\r\nClock=5\r\n",
         V{0, false, 0, 2, 0, -1}},
        {"letters read as 0; clock left alone",
         "Startup=y\r\nHostName=yes\r\nCableModem=1\r\n"
         "Notify=1\r\nAutoView=1\r\nClock=x\r\n",
         V{0, false, 1, 1, 1, -1}},
        {"trailing blank is the last character",
         "Startup=1 \r\nHostName=1 \r\n\r\n\r\n\r\nClock=2 \r\n", V{0, false, 0, 0, 0, -1}},
        {"extra lines ignored", "1\r\n1\r\n1\r\n1\r\n1\r\n1\r\nStartup=0\r\nmore=2\r\n",
         V{1, true, 1, 1, 1, 1}},
        {"binary junk", QByteArray("\x00\xff\x01\r\n\x80\x81\x82\r\n\x00\x00\x31", 13),
         V{0, false, 1, 0, 0, 0}},
    };
    // EXPECT rather than ASSERT lets every field of every case be checked in one run, and the case
    // name tags each failure.
    for (const auto& c : cases) {
        const settings::Values got = settings::parse(c.file);
        EXPECT_EQ(got.startup, c.want.startup) << c.name;
        EXPECT_EQ(got.hostName, c.want.hostName) << c.name;
        EXPECT_EQ(got.cableModem, c.want.cableModem) << c.name;
        EXPECT_EQ(got.notify, c.want.notify) << c.name;
        EXPECT_EQ(got.autoView, c.want.autoView) << c.name;
        EXPECT_EQ(got.clock, c.want.clock) << c.name;
    }
}

TEST(SettingsLines, WritesSixCrLfLinesInTableOrder) {
    EXPECT_EQ(settings::defaultFile(),
              QByteArray("Startup=0\r\nHostName=0\r\nCableModem=0\r\nNotify=0\r\nAutoView=0\r\n"
                         "Clock=0\r\n"));
    // format writes the six keys in a fixed order with CRLF ends, whatever values it is given.
    EXPECT_EQ(settings::format({1, true, 2, 1, 0, 2}),
              QByteArray("Startup=1\r\nHostName=1\r\nCableModem=2\r\nNotify=1\r\nAutoView=0\r\n"
                         "Clock=2\r\n"));
    // A clock line that was left alone still writes a valid value.
    EXPECT_TRUE(settings::format({0, false, 0, 0, 0, -1}).endsWith("Clock=0\r\n"));
}

TEST(SettingsLines, ClockValueFromTheClockControls) {
    struct {
        bool synchronize;
        int index;
        int want;
    } cases[] = {{true, 0, 1}, {true, 1, 2}, {true, -1, 0}, {false, 0, 0}, {false, 1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(settings::clockValue(c.synchronize, c.index), c.want)
            << c.synchronize << " " << c.index;
}

TEST(StatusRules, CaptionTable) {
    struct {
        bool minimized, online;
        const char* want;
    } cases[] = {{true, true, " 192.0.2.7"},
                 {true, false, " VT - Offline"},
                 {false, true, " Vantora - Active [192.0.2.7]"},
                 {false, false, " Vantora - Offline"}};
    // Every caption starts with a blank; when minimized, an online window shows only the address
    // and an offline one shows the short "VT - Offline".
    for (const auto& c : cases)
        EXPECT_EQ(status::caption(c.minimized, c.online, QStringLiteral("192.0.2.7")),
                  QString::fromLatin1(c.want));
}

TEST(StatusRules, ClockTexts) {
    EXPECT_EQ(status::longDate(QDate(2026, 12, 6)), QStringLiteral("Sunday, 06 December 2026"));
    EXPECT_EQ(status::shiftedTime(QTime(10, 0, 0), 0), QStringLiteral("10:00:00"));
    // The correction is a fraction of a day: 90.0 / 86400 is 90 s, turning 10:00:00 into 10:01:30.
    EXPECT_EQ(status::shiftedTime(QTime(10, 0, 0), 90.0 / 86400), QStringLiteral("10:01:30"));
    // Shifts wrap past midnight both ways: 23:59:00 plus 120 s gives 00:01:00, and 00:00:30 minus
    // 60 s gives 23:59:30.
    EXPECT_EQ(status::shiftedTime(QTime(23, 59, 0), 120.0 / 86400), QStringLiteral("00:01:00"));
    EXPECT_EQ(status::shiftedTime(QTime(0, 0, 30), -60.0 / 86400), QStringLiteral("23:59:30"));
    // 5.0 / 24 is five hours, so 22:00:00 becomes 03:00:00.
    EXPECT_EQ(status::shiftedTime(QTime(22, 0, 0), 5.0 / 24), QStringLiteral("03:00:00"));
}

TEST(StatusRules, FlagResets) {
    struct {
        QTime now;
        double correction;
        bool addressShown, active;
        bool hourDone, dayDone; // after the tick, both set before it
    } cases[] = {
        {QTime(10, 0, 5), 0, true, true, false, true},
        {QTime(10, 0, 5), 0, false, true, true, true},              // no address shown
        {QTime(10, 0, 5), 0, true, false, true, true},              // not active
        {QTime(10, 1, 0), 0, true, true, true, true},               // not minute 0
        {QTime(0, 30, 0), 0, false, false, true, false},            // computer's hour 0
        {QTime(23, 50, 0), 20.0 / 1440, false, false, true, false}, // corrected hour 0
        {QTime(0, 0, 0), 0, true, true, false, false},
    };
    for (const auto& c : cases) {
        // Both flags start set; hourDone clears only at minute 0 with the address shown and the
        // window active, and dayDone clears at hour 0 of either clock: 23:50 plus 20.0 / 1440 (20
        // minutes) is 00:10 on the corrected clock.
        const auto got =
            status::resetFlags({true, true}, c.now, c.correction, c.addressShown, c.active);
        EXPECT_EQ(got.hourDone, c.hourDone) << c.now.toString().toStdString();
        EXPECT_EQ(got.dayDone, c.dayDone) << c.now.toString().toStdString();
    }
}

TEST(BrowserCommand, CutTable) {
    struct {
        const char* command;
        // The rules are tried in the order of the comments below, and cutProgram returns the
        // command's prefix up to the matched blank or quote, or no value when no rule matches.
        const char* want; // nullptr: nothing matches
    } cases[] = {
        // Quoted program path, blank, quoted "%1": up to and including the blank.
        {R"("C:\Program Files\Internet Explorer\iexplore.exe" "%1")",
         R"("C:\Program Files\Internet Explorer\iexplore.exe" )"},
        // " %1": the path followed by a blank.
        {R"(C:\PROGRA~1\NETSCAPE\netscape.exe %1)", R"(C:\PROGRA~1\NETSCAPE\netscape.exe )"},
        {"firefox-esr %1", "firefox-esr "},
        // A double quote followed by "%1".
        {R"(C:\b\browser.exe -url"%1")", R"(C:\b\browser.exe -url")"},
        // Double quote, blank, double quote and "%" (a field other than %1).
        {R"("C:\b\browser.exe" "%L")", R"("C:\b\browser.exe")"},
        // " /": up to that blank.
        {R"(%SystemRoot%\explorer.exe /idlist,%I,%L)", R"(%SystemRoot%\explorer.exe )"},
        // The first rule wins where several match.
        {R"("C:\x.exe" /nohome "%1")", R"("C:\x.exe" /nohome )"},
        {R"(C:\x.exe /new %1)", R"(C:\x.exe /new )"},
        // Nothing matches.
        {"firefox", nullptr},
        {"", nullptr},
        {R"("C:\x.exe")", nullptr},
    };
    // For "C:\x.exe /new %1", the " %1" rule comes before " /", so the cut keeps "/new" instead of
    // stopping at the first blank.
    for (const auto& c : cases) {
        const auto got = browser::cutProgram(QString::fromLatin1(c.command));
        if (!c.want)
            EXPECT_FALSE(got.has_value()) << c.command;
        else
            EXPECT_EQ(got.value_or(QStringLiteral("<none>")).toStdString(), c.want) << c.command;
    }
}

TEST(BrowserCommand, SplitsIntoProgramAndArguments) {
    struct {
        const char* text;
        QStringList want;
    } cases[] = {
        {R"("C:\Program Files\b.exe" )", {R"(C:\Program Files\b.exe)"}},
        {"firefox-esr ", {"firefox-esr"}},
        {"env  MOZ_X=1 firefox ", {"env", "MOZ_X=1", "firefox"}},
        {R"("/opt/my browser/run" --new-window )", {"/opt/my browser/run", "--new-window"}},
        {R"("a \"q\" b")", {R"(a "q" b)"}},
        {"   ", {}},
        {R"("")", {""}},
    };
    // Quotes keep blanks inside one argument, \" gives a literal quote, runs of blanks separate
    // arguments, blanks alone give an empty list, and "" gives one empty argument.
    for (const auto& c : cases)
        EXPECT_EQ(browser::splitCommand(QString::fromLatin1(c.text)), c.want) << c.text;
    EXPECT_EQ(browser::expandSystemRoot(QStringLiteral("%SystemRoot%/bin/x "),
                                        QStringLiteral("/home/u/.config/vantora")),
              QStringLiteral("/home/u/.config/vantora/bin/x "));
    // %SystemRoot% is replaced only at the start of the text; later in the text it stays as
    // written.
    EXPECT_EQ(browser::expandSystemRoot(QStringLiteral("/usr/bin/x %SystemRoot%"), "W"),
              QStringLiteral("/usr/bin/x %SystemRoot%"));
}

TEST(BrowserCommand, DesktopExecLinesThenCut) {
    struct {
        const char* exec;
        const char* program;
    } cases[] = {
        {"firefox-esr %u", "firefox-esr "},
        {"chromium %U", "chromium "},
        {R"("/opt/My Browser/browser" %F)", R"("/opt/My Browser/browser" )"},
        {"epiphany --new-window %u %i", "epiphany --new-window "},
        {"viewer --title=100%% %f", "viewer --title=100% "},
    };
    // execToCommand drops the desktop field codes such as %u, %U, %F and %i and turns %% into %,
    // so "100%%" reaches cutProgram as "100%".
    for (const auto& c : cases) {
        const QString command = browser::execToCommand(QString::fromLatin1(c.exec));
        EXPECT_EQ(browser::cutProgram(command).value_or(QString()).toStdString(), c.program)
            << c.exec;
    }
}

TEST(Dialogs, NameFiltersFromDialogFilters) {
    // Label and pattern pairs are separated by |, the ; between patterns becomes a blank, and *.*
    // becomes *.
    EXPECT_EQ(hosted::nameFilters("Web pages|*.htm;*.html|All Files (*.*)|*.*"),
              QStringLiteral("Web pages (*.htm *.html);;All Files (*)"));
    EXPECT_EQ(hosted::nameFilters("All Files (*.*)|*.*"), QStringLiteral("All Files (*)"));
    // A label's own parenthesized text stays, and the patterns follow it in a new group; "All
    // Files (*.*)" gets no second group.
    EXPECT_EQ(hosted::nameFilters("Pages (old)|*.htm"), QStringLiteral("Pages (old) (*.htm)"));
    EXPECT_EQ(hosted::nameFilters(""), QString());
    // A drive-letter start folder falls back to the home folder, while a Unix path is kept as
    // given.
    EXPECT_EQ(hosted::startFolder("C:\\"), QDir::homePath());
    EXPECT_EQ(hosted::startFolder("/"), QStringLiteral("/"));
}

} // namespace
