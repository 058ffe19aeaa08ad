#pragma once

#include <cstdlib>

// A fuzz target's check: a broken promise aborts, which libFuzzer reports.
inline void require (bool condition)
{
    if (! condition)
        std::abort();
}
