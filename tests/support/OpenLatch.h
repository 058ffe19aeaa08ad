#pragma once

// Holds a file's opening at a known point, for tests that act while a set is
// being decoded, and counts the files and folders a thread opens.
//
// The test executables replace the C library's fopen and opendir
// (OpenLatch.cpp); a plug-in's shared object loaded by the host tests calls
// the same ones, as the executable exports them. An armed latch stops the
// first thread that opens a file whose name ends with the given text, inside
// that fopen, until the test releases it.

#include <string>

namespace OpenLatch
{
void arm (const std::string& nameEnding);
// True once a thread waits in the latch; false after `milliseconds` without.
bool waitUntilHeld (int milliseconds);
// Lets the held thread go on; the latch is disarmed.
void release();

// Calls of fopen and opendir made by the calling thread so far.
int opensOnThisThread();
} // namespace OpenLatch
