#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes a file so that its readers see the old bytes or all of the new ones,
// never a part. For a regular file, or one not there yet, the bytes go to a
// temporary file beside it (behind any symbolic link, so the link stays and
// its target changes), which is flushed to disk and renamed over it; then the
// folder is flushed, so the rename outlives a power loss. An existing file
// keeps its mode; a new one gets what open() with 0666 gives under the umask.
// Any other target (a named pipe, a device, standard output) is written
// directly, in order. Every operation returns an empty string on success,
// else one line naming the file and the reason; after a failure nothing is
// left beside the target.
class AtomicFileWriter
{
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter(); // discards whatever was not committed
    AtomicFileWriter (const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator= (const AtomicFileWriter&) = delete;

    std::string open (const std::string& path);
    // Writes to a descriptor the caller owns (standard output), shown as `shownName`.
    std::string openDescriptor (int fd, const std::string& shownName);
    std::string write (const void* bytes, size_t size);
    // Makes the bytes the file's: renames the temporary over the target.
    std::string commit();
    // Forgets the bytes written: the temporary goes, the target stays as it was.
    void discard();

private:
    std::string fail (const std::string& what, int error);

    std::string shownName, target, temporary; // temporary empty when writing directly
    int fd = -1;
    bool ownsDescriptor = false;
};

// The whole file at once: open, write, commit.
std::string writeFileAtomically (const std::string& path, const uint8_t* bytes, size_t size);
