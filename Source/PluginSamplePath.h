#pragma once

#include <juce_core/juce_core.h>

#include "samples/PathFile.h"

#include <string>
#include <vector>

// The sample folder is remembered in one path file shared by every instance on
// the machine: the application-data directory's full path followed directly by
// "\TolvakData.txt". On systems where the backslash is no separator the file
// therefore lies beside that directory; files already written rely on this.
namespace SamplePath
{
constexpr int bufferSize = PathFile::size;
constexpr const char* notSetText = "Sample Path Not Set";

// The path file's full name, formed as described above.
juce::String pathFileName();

// The folder used when there is no path file.
juce::String defaultFolderText();

// Fills `samplePath` as the processor does at construction: the placeholder
// text, overwritten by up to 1024 bytes of the path file, or the default
// folder when there is no file. A file whose bytes hold no terminator is
// ignored, so the buffer always ends within its 1024 bytes.
void read (char (&samplePath)[bufferSize]);

// Copies `folderPath` into `samplePath` without touching the path file.
// Refuses (returns false, changes nothing) a path that does not fit 1023 bytes.
bool set (char (&samplePath)[bufferSize], const juce::String& folderPath);

// Writes `samplePath` as the 1024-byte path file, through a temporary file
// renamed over it, so a failed write leaves the old file as it was. False
// when the file could not be written.
bool write (const char (&samplePath)[bufferSize]);

// The text of `samplePath` up to its first zero byte, as UTF-8.
juce::String text (const char (&samplePath)[bufferSize]);

// The folder named by `samplePath`.
juce::File folder (const char (&samplePath)[bufferSize]);

// The same folder as the file system's bytes, which is how sets are listed and
// loaded. A path that is not UTF-8 cannot pass through the framework's strings
// unchanged, so its bytes are used as they are (against the working directory
// when relative); a UTF-8 path is the full path of `folder`.
std::string folderPath (const char (&samplePath)[bufferSize]);

// A path's bytes as an absolute path: a relative one against the working directory.
std::string againstWorkingDirectory (const std::string& path);

// The "*.rks" files of the folder at `folderPath`, not recursive, hidden files
// included, matched as the framework's directory iterator matches them, in the
// order the file system yields them (not sorted): list position i is `program`
// value i. Names are the file system's own bytes.
std::vector<std::string> listSetFiles (const std::string& folderPath);

// The same list as text to show: names that are not UTF-8 read as Latin-1.
juce::StringArray listSets (const std::string& folderPath);
juce::StringArray listSets (const juce::File& folder);

// Why the path file cannot name the folder at `path` (bytes): it holds UTF-8
// text of at most 1023 bytes. Empty when it can.
juce::String pathFileRefusal (const std::string& path);
} // namespace SamplePath
