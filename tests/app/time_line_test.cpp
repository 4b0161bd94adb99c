// The address file's time line: the time alone in the locale's long time format, never with a
// time-zone name, for locales that put the name after the time, before it, or not at all.
#include "publish/cycle/rules.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTimeZone>

namespace {

QString fourthLine(const std::string& text) {
    const QStringList lines = QString::fromStdString(text).split(QStringLiteral("\r\n"));
    return lines.size() == 5 ? lines[3] : QStringLiteral("<%1 lines>").arg(lines.size());
}

const QDateTime kAfternoon(QDate(2026, 12, 6), QTime(15, 4, 5));

TEST(AddressFileTimeLine, TimeAloneInEachLocale) {
    struct Case {
        const char* locale;
        const char* line;
    };
    const Case cases[] = {
        {"C", "15:04:05"},
        {"en_US", "3:04:05\u202fPM"},
        {"en_GB", "15:04:05"},
        {"de_DE", "15:04:05"},
        {"fr_FR", "15:04:05"},
        {"ja_JP", "15\u664204\u520605\u79d2"}, // the units are plain text in the format
        {"zh_CN", "15:04:05"},
    };
    for (const Case& c : cases) {
        const QLocale locale(QString::fromLatin1(c.locale));
        const std::string text = vt::publish::addressFileText(
            QStringLiteral("192.0.2.7"), QStringLiteral("home.test"), kAfternoon, locale);
        const QString line = fourthLine(text);
        // Qt's own long format of the locale gives the expected time (with its own blanks).
        QString expected = QString::fromUtf8(c.line);
        EXPECT_EQ(line.simplified().remove(QChar(0x202f)).remove(u' ').toStdString(),
                  expected.remove(QChar(0x202f)).remove(u' ').toStdString())
            << c.locale << ": " << line.toStdString();
        EXPECT_FALSE(line.contains(kAfternoon.timeZoneAbbreviation())) << c.locale;
        EXPECT_EQ(line, line.trimmed()) << c.locale;
        EXPECT_TRUE(text.starts_with("192.0.2.7\r\nhome.test\r\nSunday, 06 Dec 2026\r\n"));
    }
}

TEST(AddressFileTimeLine, FormatKeepsQuotedTextAndDropsOnlyTheZone) {
    // Whatever the locale's long format, the result formats a time without a zone field.
    for (const QLocale& locale : QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript,
                                                          QLocale::AnyTerritory)) {
        const QString format = vt::publish::longTimeFormat(locale);
        ASSERT_FALSE(format.isEmpty()) << locale.name().toStdString();
        QString unquoted = format;
        unquoted.remove(QRegularExpression(QStringLiteral("'[^']*'")));
        EXPECT_FALSE(unquoted.contains(u't'))
            << locale.name().toStdString() << " " << format.toStdString();
        EXPECT_TRUE(unquoted.contains(u'm')) << locale.name().toStdString();
    }
}

TEST(AddressFileTimeLine, SystemLocaleByDefault) {
    // The program's own call: the system locale, here the C locale of the test's environment.
    const std::string text = vt::publish::addressFileText(QStringLiteral("192.0.2.7"),
                                                          QStringLiteral("home.test"), kAfternoon);
    EXPECT_EQ(fourthLine(text).toStdString(), "15:04:05");
}

} // namespace
