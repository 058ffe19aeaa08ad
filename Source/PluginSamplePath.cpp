#include "PluginSamplePath.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SamplePath
{
juce::String pathFileName()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName()
        + "\\TolvakData.txt";
}

juce::String defaultFolderText()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName()
        + "\\RErozedid\\";
}

void read (char (&samplePath)[bufferSize])
{
    set (samplePath, notSetText);
    if (! PathFile::read (pathFileName().toStdString(), samplePath))
        set (samplePath, defaultFolderText());
}

bool set (char (&samplePath)[bufferSize], const juce::String& folderPath)
{
    // Bytes after the new terminator keep their old content, as the file always has.
    return PathFile::setPath (samplePath, folderPath.toRawUTF8());
}

bool write (const char (&samplePath)[bufferSize]) { return PathFile::write (pathFileName().toStdString(), samplePath); }

juce::String text (const char (&samplePath)[bufferSize])
{
    const void* end = std::memchr (samplePath, 0, bufferSize);
    const size_t length = end != nullptr ? (size_t) ((const char*) end - samplePath) : (size_t) bufferSize;
    return juce::String::fromUTF8 (samplePath, (int) length);
}

juce::File folder (const char (&samplePath)[bufferSize])
{
    // A relative text is taken against the working directory, as the framework does.
    const juce::String path = text (samplePath);
    if (juce::File::isAbsolutePath (path))
        return juce::File (path);
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

namespace
{
bool isUtf8 (const std::string& bytes) { return juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()); }

// Bytes as text: UTF-8 as it is, anything else read as Latin-1.
juce::String textOf (const std::string& bytes)
{
    if (isUtf8 (bytes))
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    juce::String text;
    for (const char c : bytes)
        text += (juce::juce_wchar) (uint8_t) c;
    return text;
}

// Bytes for a message: UTF-8 as it is, otherwise every byte above 127 as \xNN.
juce::String printable (const std::string& bytes)
{
    if (isUtf8 (bytes))
        return textOf (bytes);
    juce::String text;
    for (const char c : bytes)
        text += (uint8_t) c < 128 ? juce::String::charToString ((juce::juce_wchar) c)
                                  : "\\x" + juce::String::toHexString ((int) (uint8_t) c).toUpperCase();
    return text;
}
} // namespace

std::string folderPath (const char (&samplePath)[bufferSize])
{
    const void* end = std::memchr (samplePath, 0, bufferSize);
    const std::string bytes (samplePath, end != nullptr ? (size_t) ((const char*) end - samplePath) : (size_t) bufferSize);
    if (isUtf8 (bytes))
        return folder (samplePath).getFullPathName().toStdString();
    return againstWorkingDirectory (bytes);
}

std::string againstWorkingDirectory (const std::string& path)
{
    if (! path.empty() && path[0] == '/')
        return path;
    char* workingDirectory = ::getcwd (nullptr, 0);
    const std::string relativeTo = workingDirectory != nullptr ? workingDirectory : "";
    std::free (workingDirectory);
    return relativeTo + "/" + path;
}

std::vector<std::string> listSetFiles (const std::string& folderToList)
{
    // As the framework's non-recursive iterator does: the file system's order,
    // the wildcard matched by fnmatch without regard to case, no folders (a
    // link counts as what it points to), names of dots only skipped.
    std::vector<std::string> names;
    DIR* directory = ::opendir (folderToList.c_str());
    if (directory == nullptr)
        return names;
    while (const dirent* entry = ::readdir (directory))
    {
        const std::string name = entry->d_name;
        if (name.find_first_not_of ('.') == std::string::npos || ::fnmatch ("*.rks", name.c_str(), FNM_CASEFOLD) != 0)
            continue;
        struct stat info;
        if (::stat ((folderToList + "/" + name).c_str(), &info) == 0 && S_ISDIR (info.st_mode))
            continue;
        names.push_back (name);
    }
    ::closedir (directory);
    return names;
}

juce::StringArray listSets (const std::string& folderToList)
{
    juce::StringArray names;
    for (const std::string& name : listSetFiles (folderToList))
        names.add (textOf (name));
    return names;
}

juce::StringArray listSets (const juce::File& folderToList) { return listSets (folderToList.getFullPathName().toStdString()); }

juce::String pathFileRefusal (const std::string& path)
{
    if (! isUtf8 (path))
        return "the path file holds UTF-8 text, and this folder's path is not UTF-8: " + printable (path);
    if (path.size() >= (size_t) bufferSize)
        return "the path file holds at most " + juce::String (bufferSize - 1) + " bytes of path, and this folder's path has "
            + juce::String ((int) path.size()) + ": " + printable (path);
    return {};
}
} // namespace SamplePath
