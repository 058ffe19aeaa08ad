#include "OpenLatch.h"

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
thread_local int opens = 0;

struct Latch
{
    std::mutex mutex;
    std::condition_variable changed;
    std::string nameEnding;
    bool armed = false, held = false;

    void holdIfNamed (const char* path)
    {
        std::unique_lock<std::mutex> lock (mutex);
        const size_t length = path != nullptr ? std::strlen (path) : 0;
        if (! armed || length < nameEnding.size() || nameEnding.compare (0, std::string::npos, path + length - nameEnding.size()) != 0)
            return;
        held = true;
        changed.notify_all();
        changed.wait (lock, [this] { return ! armed; });
        held = false;
    }
};

Latch& latch()
{
    static Latch instance;
    return instance;
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C" FILE* fopen (const char* path, const char* mode)
{
    static const auto real = next<FILE* (*) (const char*, const char*)> ("fopen");
    ++opens;
    latch().holdIfNamed (path);
    return real (path, mode);
}

extern "C" DIR* opendir (const char* path)
{
    static const auto real = next<DIR* (*) (const char*)> ("opendir");
    ++opens;
    return real (path);
}

void OpenLatch::arm (const std::string& nameEnding)
{
    const std::lock_guard<std::mutex> lock (latch().mutex);
    latch().nameEnding = nameEnding;
    latch().armed = true;
}

bool OpenLatch::waitUntilHeld (int milliseconds)
{
    std::unique_lock<std::mutex> lock (latch().mutex);
    return latch().changed.wait_for (lock, std::chrono::milliseconds (milliseconds), [] { return latch().held; });
}

void OpenLatch::release()
{
    const std::lock_guard<std::mutex> lock (latch().mutex);
    latch().armed = false;
    latch().changed.notify_all();
}

int OpenLatch::opensOnThisThread() { return opens; }
