// The activation timer's minute cannot be changed from outside the installed program: the
// environment is not read, and the program holds no trace of the test-only variable (only
// the end-to-end test's own build of the program reads it).
#include "publish/cycle/rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

TEST(Timer1, EnvironmentDoesNotChangeTheMinute) {
    ::setenv("VT_TIMER1_MS", "5000", 1);
    EXPECT_EQ(vt::publish::timer1IntervalMs(), 60000);
    ::unsetenv("VT_TIMER1_MS");
}

TEST(Timer1, TestEntryPointTakesOnlySensibleValues) {
    const std::pair<long, bool> cases[] = {{999, false},     {1000, true}, {3600000, true},
                                           {3600001, false}, {-1, false},  {60000, true}};
    for (auto [ms, taken] : cases) {
        EXPECT_EQ(vt::publish::setTimer1IntervalMs(ms), taken) << ms;
        if (taken)
            EXPECT_EQ(vt::publish::timer1IntervalMs(), ms);
    }
    EXPECT_EQ(vt::publish::timer1IntervalMs(), 60000);
}

TEST(Timer1, InstalledProgramHasNoTraceOfTheVariable) {
    std::ifstream in(VANTORA_PROGRAM, std::ios::binary);
    ASSERT_TRUE(in) << VANTORA_PROGRAM;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 100000u);
    EXPECT_EQ(bytes.find("VT_TIMER1_MS"), std::string::npos);
}
