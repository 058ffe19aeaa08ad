// The file writer under the set encoder, the WAV writer and the path file:
// what it does to links, modes, folders and targets that are not files.

#include "PipeReader.h"
#include "SetFixtures.h"
#include "samples/AtomicWrite.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

using setfixtures::TempFolder;

namespace
{
// Every flush to disk the writer asks for, seen through the fsync below.
struct SyncCall
{
    ino_t inode;
    bool isFolder;
    std::string targetContent; // what the watched target held at that moment
};
std::vector<SyncCall>* syncCalls = nullptr;
std::string watchedTarget;

std::string contentOf (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string write (const std::string& path, const std::string& text)
{
    return writeFileAtomically (path, reinterpret_cast<const uint8_t*> (text.data()), text.size());
}

mode_t modeOf (const std::string& path)
{
    struct stat info = {};
    return ::stat (path.c_str(), &info) == 0 ? info.st_mode : 0;
}

mode_t linkModeOf (const std::string& path)
{
    struct stat info = {};
    return ::lstat (path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// A character device that refuses every write, made in `folder` (the real
// /dev/full when device nodes cannot be made there, i.e. without root).
std::string fullDevice (const TempFolder& folder)
{
    const std::string node = folder.file ("full");
    return ::mknod (node.c_str(), S_IFCHR | 0666, makedev (1, 7)) == 0 ? node : "/dev/full";
}
} // namespace

// Seen by the writer in place of the C library's: records, then flushes.
extern "C" int fsync (int fd)
{
    if (syncCalls != nullptr)
    {
        struct stat info = {};
        ::fstat (fd, &info);
        syncCalls->push_back ({ info.st_ino, S_ISDIR (info.st_mode), contentOf (watchedTarget) });
    }
    using Fsync = int (*) (int);
    static const auto libraryFsync = reinterpret_cast<Fsync> (::dlsym (RTLD_NEXT, "fsync"));
    return libraryFsync (fd);
}

TEST (AtomicWrite, WritesThroughALinkToItsTarget)
{
    struct Case
    {
        const char* name;
        bool targetExists;
        bool relative;
    };
    for (const Case c : { Case { "absolute link to a file", true, false }, Case { "relative link to a file", true, true },
                          Case { "link to a file not there yet", false, true } })
    {
        SCOPED_TRACE (c.name);
        TempFolder folder;
        ::mkdir (folder.file ("real").c_str(), 0755);
        const std::string target = folder.file ("real/target.txt");
        if (c.targetExists)
            ASSERT_EQ (write (target, "old"), "");
        const std::string link = folder.file ("link.txt");
        ASSERT_EQ (::symlink (c.relative ? "real/target.txt" : target.c_str(), link.c_str()), 0);

        ASSERT_EQ (write (link, "new"), "");
        EXPECT_TRUE (S_ISLNK (linkModeOf (link))) << "the link was replaced by a file";
        EXPECT_EQ (contentOf (target), "new");
        EXPECT_TRUE (S_ISREG (linkModeOf (target)));
    }
}

TEST (AtomicWrite, AnExistingFileKeepsItsModeAndANewOneGetsTheUmasks)
{
    TempFolder folder;
    for (const mode_t mode : { 0600, 0640, 0664, 0755 })
    {
        SCOPED_TRACE (mode);
        const std::string path = folder.file ("kept" + std::to_string (mode));
        ASSERT_EQ (write (path, "old"), "");
        ASSERT_EQ (::chmod (path.c_str(), mode), 0);
        ASSERT_EQ (write (path, "new"), "");
        EXPECT_EQ (modeOf (path) & 07777, mode);
        EXPECT_EQ (contentOf (path), "new");
    }

    // What open() with 0666 gives here, under a umask other than the usual 022.
    const mode_t savedMask = ::umask (027);
    const std::string probe = folder.file ("probe");
    const int fd = ::open (probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    const std::string fresh = folder.file ("fresh");
    const std::string result = write (fresh, "new");
    ::umask (savedMask);
    ASSERT_GE (fd, 0);
    ::close (fd);
    ASSERT_EQ (result, "");
    EXPECT_EQ (modeOf (fresh) & 07777, modeOf (probe) & 07777);
}

TEST (AtomicWrite, FlushesTheFileThenTheFolderAfterTheRename)
{
    TempFolder folder;
    watchedTarget = folder.file ("target.txt");
    ASSERT_EQ (write (watchedTarget, "old"), "");
    struct stat folderInfo = {};
    ASSERT_EQ (::stat (folder.path.c_str(), &folderInfo), 0);

    std::vector<SyncCall> calls;
    syncCalls = &calls;
    const std::string result = write (watchedTarget, "new");
    syncCalls = nullptr;
    ASSERT_EQ (result, "");

    ASSERT_FALSE (calls.empty());
    EXPECT_FALSE (calls.front().isFolder) << "the file's bytes are flushed first";
    EXPECT_EQ (calls.front().targetContent, "old") << "before the rename";
    const SyncCall& last = calls.back();
    EXPECT_TRUE (last.isFolder && last.inode == folderInfo.st_ino) << "the folder is flushed last";
    EXPECT_EQ (last.targetContent, "new") << "after the rename";
}

TEST (AtomicWrite, ATargetThatIsNoFileIsWrittenDirectlyInOrder)
{
    TempFolder folder;

    // A named pipe: its reader receives every byte, in order, and the pipe stays.
    const std::string pipe = folder.file ("pipe");
    ASSERT_EQ (::mkfifo (pipe.c_str(), 0600), 0);
    std::string text;
    for (int i = 0; text.size() < 300000; ++i) // more than a pipe holds at once
        text += std::to_string (i) + ",";
    PipeReader reader (pipe);
    ASSERT_TRUE (reader.opened());
    const std::string result = write (pipe, text);
    const std::string received = reader.finish();
    EXPECT_EQ (result, "");
    EXPECT_TRUE (received == text) << received.size() << " of " << text.size() << " bytes arrived";
    EXPECT_TRUE (S_ISFIFO (linkModeOf (pipe)));

    // A device that refuses the bytes: the failure is reported and the device stays.
    const std::string full = fullDevice (folder);
    const std::string failure = write (full, "bytes");
    EXPECT_NE (failure.find (full), std::string::npos) << failure;
    EXPECT_NE (failure.find ("No space left"), std::string::npos) << failure;
    EXPECT_TRUE (S_ISCHR (linkModeOf (full)));
}
