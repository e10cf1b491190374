// A fuzz target's check: a broken invariant ends the run as a crash libFuzzer reports.
#pragma once

#include <cstdlib>

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            std::abort();                                                                                    \
    } while (0)
