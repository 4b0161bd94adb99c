// A property check of a fuzz target: on failure it names the property and aborts, which
// libFuzzer and the corpus replay both report as a failed input.
#pragma once

#include <cstdio>
#include <cstdlib>

#define VT_FUZZ_CHECK(condition)                                                                   \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
