#pragma once

// Reads a named pipe on a thread of its own while the code under test writes
// to it. The reader holds a writing end as well, so it waits for the writer
// under test and sees the end only when finish() lets go: a writer that never
// opens the pipe leaves it with nothing, and nothing hangs.

#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

class PipeReader
{
public:
    explicit PipeReader (const std::string& path)
        : readEnd (::open (path.c_str(), O_RDONLY | O_NONBLOCK)), heldEnd (::open (path.c_str(), O_WRONLY))
    {
        if (! opened())
            return;
        ::fcntl (readEnd, F_SETFL, ::fcntl (readEnd, F_GETFL) & ~O_NONBLOCK);
        reader = std::thread ([this] {
            char chunk[65536];
            for (ssize_t n; (n = ::read (readEnd, chunk, sizeof (chunk))) > 0;)
                received.append (chunk, size_t (n));
        });
    }
    ~PipeReader() { finish(); }
    PipeReader (const PipeReader&) = delete;
    PipeReader& operator= (const PipeReader&) = delete;

    bool opened() const { return readEnd >= 0 && heldEnd >= 0; }

    // Every byte the pipe carried, once all writers have closed it.
    const std::string& finish()
    {
        if (heldEnd >= 0)
            ::close (heldEnd);
        heldEnd = -1;
        if (reader.joinable())
            reader.join();
        if (readEnd >= 0)
            ::close (readEnd);
        readEnd = -1;
        return received;
    }

private:
    int readEnd, heldEnd;
    std::string received;
    std::thread reader;
};
