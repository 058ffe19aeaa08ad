#include "samples/PathFile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace PathFile
{
bool setPath (char (&bytes)[size], const char* path)
{
    const size_t length = std::strlen (path);
    if (length >= (size_t) size)
        return false;
    std::memcpy (bytes, path, length + 1);
    return true;
}

bool read (const std::string& fileName, char (&bytes)[size])
{
    // Plain byte stream: the name may hold a backslash that must stay a character.
    std::FILE* file = std::fopen (fileName.c_str(), "rb");
    if (file == nullptr)
        return false;
    char merged[size];
    std::memcpy (merged, bytes, sizeof (merged));
    std::fread (merged, 1, sizeof (merged), file);
    std::fclose (file);
    // Without a terminator among the bytes the text would run past the buffer.
    if (std::memchr (merged, 0, sizeof (merged)) == nullptr)
        return false;
    std::memcpy (bytes, merged, sizeof (merged));
    return true;
}

bool write (const std::string& fileName, const char (&bytes)[size])
{
    if (fileName.size() >= (size_t) size)
        return false;
    std::string temporary = fileName + ".XXXXXX";
    const int descriptor = ::mkstemp (temporary.data());
    if (descriptor < 0)
        return false;
    size_t written = 0;
    while (written < (size_t) size)
    {
        const ssize_t n = ::write (descriptor, bytes + written, (size_t) size - written);
        if (n <= 0)
            break;
        written += (size_t) n;
    }
    const bool closed = ::close (descriptor) == 0;
    if (written == (size_t) size && closed && std::rename (temporary.c_str(), fileName.c_str()) == 0)
        return true;
    std::remove (temporary.c_str());
    return false;
}
} // namespace PathFile
