#include "samples/PathFile.h"

#include "samples/AtomicWrite.h"

#include <cstdio>
#include <cstring>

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
    return fileName.size() < (size_t) size
        && writeFileAtomically (fileName, reinterpret_cast<const uint8_t*> (bytes), sizeof (bytes)).empty();
}
} // namespace PathFile
