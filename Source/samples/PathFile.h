#pragma once

#include <string>

// The bytes of the path file that remembers the sample folder: exactly 1024
// of them, the folder's path in UTF-8, a zero byte, then whatever the buffer
// held after it.
namespace PathFile
{
constexpr int size = 1024;

// Copies `path` and its terminator to the front of `bytes`, keeping what
// follows. False, changing nothing, for a path that does not fit 1023 bytes.
bool setPath (char (&bytes)[size], const char* path);

// Overwrites the front of `bytes` with up to 1024 bytes of the file. False,
// changing nothing, when the file cannot be read or the bytes would hold no
// terminator.
bool read (const std::string& fileName, char (&bytes)[size]);

// Writes the 1024 bytes through a temporary file renamed over `fileName`,
// so a failed write leaves the old file as it was. False when it could not
// be written.
bool write (const std::string& fileName, const char (&bytes)[size]);
} // namespace PathFile
