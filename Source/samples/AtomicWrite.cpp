/*
 * Writes a file so that its name shows either the old content or all of the new: open follows
 * symbolic links and creates a temporary beside the target with the old file's mode, write loops
 * until every byte is out, and commit flushes, closes, renames the temporary over the target and
 * flushes the folder. A target that exists but is no regular file, such as a pipe or device, is
 * written in place with no temporary. openDescriptor writes to a descriptor the writer never
 * closes. Any failure, and the destructor, discards: the owned descriptor is closed and the
 * temporary unlinked. writeFileAtomically chains open, write and commit, stopping at the first
 * message.
 */
#include "samples/AtomicWrite.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int maxLinksFollowed = 40; // as the kernel's own limit

std::string folderOf (const std::string& path)
{
    const size_t slash = path.find_last_of ('/');
    // "out.bin" gives ".", "/out.bin" gives "/", "a/b/out.bin" gives "a/b".
    return slash == std::string::npos ? "." : slash == 0 ? "/"
                                                         : path.substr (0, slash);
}

// The file a path finally names, behind its symbolic links. False with errno
// set when a link cannot be read or the chain does not end.
bool followLinks (std::string& path)
{
    for (int hop = 0; hop < maxLinksFollowed; ++hop)
    {
        struct stat info = {};
        if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
            return true; // a file, or a name not there yet
        // The link's length from lstat, or 255 when it reports none; readlink adds no terminating
        // nul, so the text is cut to the count it returns.
        std::string link (size_t (info.st_size > 0 ? info.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink (path.c_str(), &link[0], link.size());
        if (length < 0)
            return false;
        link.resize (size_t (length));
        // A relative link counts from the link's own folder: "d/x" pointing to "y" becomes "d/y".
        path = link.front() == '/' ? link : folderOf (path) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// A name beside `target` that no file has yet, tried until one is free. Not
// mkstemp: it creates the file with mode 0600, where a new file must get what
// 0666 gives under the umask.
int createTemporary (const std::string& target, std::string& temporary)
{
    static std::atomic<uint64_t> counter { 0 };
    const char* letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // Clock, process id and a counter stepped by a large odd constant are mixed, so two
        // writers seldom draw the same six letters; O_EXCL settles any clash.
        uint64_t seed = uint64_t (std::chrono::steady_clock::now().time_since_epoch().count()) ^ (uint64_t (::getpid()) << 32)
            ^ (counter.fetch_add (1) * 0x9e3779b97f4a7c15ull);
        temporary = target + ".tmp-";
        for (int i = 0; i < 6; ++i, seed /= 36)
            temporary += letters[seed % 36];
        const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken name leads to another try; any other error returns -1 with errno kept for
        // the caller.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}
} // namespace

AtomicFileWriter::~AtomicFileWriter() { discard(); }

std::string AtomicFileWriter::fail (const std::string& what, int error)
{
    discard();
    return "cannot " + what + " " + shownName + ": " + std::strerror (error);
}

std::string AtomicFileWriter::open (const std::string& path)
{
    discard();
    shownName = path;
    if (path.empty())
        return "no output file name";
    target = path;
    if (! followLinks (target))
        return fail ("follow the link", errno);

    struct stat info = {};
    const bool exists = ::stat (target.c_str(), &info) == 0;
    if (exists && S_ISDIR (info.st_mode))
        return fail ("write", EISDIR);
    if (exists && ! S_ISREG (info.st_mode))
    {
        // Renaming over a pipe or device would replace the node instead of feeding it, so the
        // bytes go straight in and commit only closes it.
        fd = ::open (target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return fail ("write", errno);
        ownsDescriptor = true;
        return {};
    }

    fd = createTemporary (target, temporary);
    if (fd < 0)
    {
        temporary.clear();
        return fail ("write", errno);
    }
    ownsDescriptor = true;
    // Before any byte is written, so the new bytes are never more exposed than the old.
    if (exists && ::fchmod (fd, info.st_mode & 07777) != 0)
        return fail ("set the mode of", errno);
    return {};
}

std::string AtomicFileWriter::openDescriptor (int descriptor, const std::string& name)
{
    discard();
    shownName = name;
    fd = descriptor;
    ownsDescriptor = false;
    return {};
}

std::string AtomicFileWriter::write (const void* bytes, size_t size)
{
    if (fd < 0)
        return "cannot write " + shownName + ": not open";
    const auto* from = static_cast<const uint8_t*> (bytes);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write (fd, from + done, size - done);
        // A zero return sets no errno, so it is reported as EIO.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail ("write", n < 0 ? errno : EIO);
        done += size_t (n);
    }
    return {};
}

std::string AtomicFileWriter::commit()
{
    if (fd < 0)
        return "cannot write " + shownName + ": not open";
    // Written in place: only a descriptor this writer opened is closed.
    if (temporary.empty())
    {
        const int descriptor = fd;
        const bool owned = ownsDescriptor;
        // Cleared first so a failed close is not tried again by discard.
        fd = -1;
        if (owned && ::close (descriptor) != 0)
            return "cannot write " + shownName + ": " + std::strerror (errno);
        return {};
    }

    // The data is on disk before the rename, so a crash cannot leave the target name on partial
    // content.
    if (::fsync (fd) != 0)
        return fail ("flush", errno);
    const int descriptor = fd;
    fd = -1;
    if (::close (descriptor) != 0)
        return fail ("write", errno);
    if (::rename (temporary.c_str(), target.c_str()) != 0)
        return fail ("replace", errno);
    // From here the temporary's name is the target, so discard must not unlink it.
    temporary.clear();

    const int folder = ::open (folderOf (target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return "cannot flush the folder of " + shownName + ": " + std::strerror (errno);
    // Some file systems cannot flush a folder (EINVAL): they have nothing to flush.
    const bool flushed = ::fsync (folder) == 0 || errno == EINVAL;
    // Kept before close can overwrite errno.
    const int error = errno;
    ::close (folder);
    return flushed ? std::string() : "cannot flush the folder of " + shownName + ": " + std::strerror (error);
}

void AtomicFileWriter::discard()
{
    if (fd >= 0 && ownsDescriptor)
        ::close (fd);
    fd = -1;
    if (! temporary.empty())
        ::unlink (temporary.c_str());
    temporary.clear();
}

std::string writeFileAtomically (const std::string& path, const uint8_t* bytes, size_t size)
{
    AtomicFileWriter writer;
    std::string problem = writer.open (path);
    if (problem.empty())
        problem = writer.write (bytes, size);
    if (problem.empty())
        problem = writer.commit();
    return problem;
}
