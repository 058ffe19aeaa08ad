#include "PluginSamplePath.h"

#include <cstring>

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

juce::StringArray listSets (const juce::File& folderToList)
{
    juce::StringArray names;
    if (! folderToList.isDirectory())
        return names;
    for (const auto& entry : juce::RangedDirectoryIterator (folderToList, false, "*.rks", juce::File::findFiles))
        names.add (entry.getFile().getFileName());
    return names;
}
} // namespace SamplePath
