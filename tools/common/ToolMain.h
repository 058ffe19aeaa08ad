#pragma once

// The command-line tools' main: whatever a tool's body throws, running out of
// memory included, ends in one line on the error output and exit status 1.

#include <cstdio>
#include <exception>
#include <new>
#include <string>

// `subject` (a file the body is working on, empty for none) may be set by the
// body as it goes; the line names it.
template <typename Body>
int endInOneLine (const char* tool, const std::string& subject, Body&& body)
{
    const char* reason = "failed";
    std::string what;
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        reason = "out of memory";
    }
    catch (const std::exception& e)
    {
        what = e.what();
        reason = what.c_str();
    }
    std::fprintf (stderr, "%s: %s%s%s\n", tool, subject.c_str(), subject.empty() ? "" : ": ", reason);
    return 1;
}
