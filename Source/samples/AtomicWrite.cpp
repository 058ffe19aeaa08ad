#include "samples/AtomicWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

std::string writeFileAtomically (const std::string& path, const uint8_t* bytes, size_t size)
{
    if (path.empty())
        return "no output file name";

    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = ::mkstemp (&temporary[0]);
    if (fd < 0)
        return "cannot create " + temporary + ": " + std::strerror (errno);

    auto fail = [&] (const std::string& what) {
        const std::string reason = what + ": " + std::strerror (errno);
        ::close (fd);
        ::unlink (temporary.c_str());
        return reason;
    };

    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write (fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail ("cannot write " + temporary);
        done += size_t (n);
    }
    if (::fchmod (fd, 0644) != 0)
        return fail ("cannot set permissions of " + temporary);
    if (::fsync (fd) != 0)
        return fail ("cannot flush " + temporary);
    if (::close (fd) != 0)
    {
        const std::string reason = "cannot close " + temporary + ": " + std::strerror (errno);
        ::unlink (temporary.c_str());
        return reason;
    }
    if (::rename (temporary.c_str(), path.c_str()) != 0)
    {
        const std::string reason = "cannot rename " + temporary + " to " + path + ": " + std::strerror (errno);
        ::unlink (temporary.c_str());
        return reason;
    }
    return {};
}
