// The program with a shorter minute, for the tests that run the whole program (never installed): the
// installed vantora has no way to change its activation timer. VT_TIMER1_MS gives the
// interval in whole milliseconds (1000 to 3600000).
#include "app/entry.h"
#include "publish/cycle/rules.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (const char* value = std::getenv("VT_TIMER1_MS")) {
        char* end = nullptr;
        const long ms = std::strtol(value, &end, 10);
        if (end == value || *end != '\0' || !vt::publish::setTimer1IntervalMs(ms)) {
            std::fprintf(stderr, "VT_TIMER1_MS must be whole milliseconds, 1000 to 3600000\n");
            return 2;
        }
    }
    return vt::runProgram(argc, argv);
}
