// tolvek-sample-folder: shows or sets the sample folder that every Tolvek
// instance reads from the path file, writing the file exactly as the editor does.
#include "PluginSamplePath.h"
#include "ToolMain.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
const char* const usage =
    "usage: tolvek-sample-folder [--show | --set DIR | --init DIR]\n"
    "  --show      print the path file's name and the folder it names (default)\n"
    "  --set DIR   make DIR the sample folder (rewrites the path file)\n"
    "  --init DIR  as --set, but only when there is no path file yet\n"
    "\n"
    "example (play your own sets, then check which folder the plug-in reads):\n"
    "  tolvek-sample-folder --set ~/my-sets\n"
    "  tolvek-sample-folder --show\n";

// Prints the message with the tool's name on stderr and returns 1 for use as the exit status.
int fail (const juce::String& message)
{
    std::fprintf (stderr, "tolvek-sample-folder: %s\n", message.toRawUTF8());
    return 1;
}

int run (int argc, char** argv)
{
    // With no arguments, the mode is --show.
    const juce::String mode = argc > 1 ? juce::String (juce::CharPointer_UTF8 (argv[1])) : juce::String ("--show");
    const juce::String pathFile = SamplePath::pathFileName();

    if (mode == "--help" || mode == "-h")
    {
        std::fputs (usage, stdout);
        return 0;
    }
    // --show with further arguments falls through to the usage message.
    if (mode == "--show" && argc <= 2)
    {
        char samplePath[SamplePath::bufferSize];
        SamplePath::read (samplePath);
        std::printf ("path file: %s%s\nsample folder: %s\n", pathFile.toRawUTF8(),
                     juce::File (pathFile).existsAsFile() ? "" : " (missing: the default folder is used)",
                     SamplePath::text (samplePath).toRawUTF8());
        return 0;
    }
    // --set and --init each need exactly one folder argument.
    if ((mode != "--set" && mode != "--init") || argc != 3)
    {
        std::fputs (usage, stderr);
        return 2;
    }

    // The path file holds UTF-8: a folder whose path is other bytes is refused
    // before the framework's strings (which hold UTF-8 too) see it.
    const std::string bytes = SamplePath::againstWorkingDirectory (argv[2]);
    // The bytes of the argument, taken against the working directory, must be valid UTF-8 before
    // they become a framework string.
    if (! juce::CharPointer_UTF8::isValidString (bytes.data(), (int) bytes.size()))
        return fail (SamplePath::pathFileRefusal (bytes));

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (argv[2])));
    // The folder must already exist as a directory.
    if (! folder.isDirectory())
        return fail ("no such folder: " + folder.getFullPathName());

    // --init keeps any existing path file and still exits with 0.
    if (mode == "--init" && juce::File (pathFile).exists())
    {
        std::printf ("kept the existing path file %s\n", pathFile.toRawUTF8());
        return 0;
    }

    char samplePath[SamplePath::bufferSize] {};
    // set returns false when the path does not fit in the buffer.
    if (! SamplePath::set (samplePath, folder.getFullPathName()))
        return fail ("folder path too long (at most 1023 bytes): " + folder.getFullPathName());
    if (! SamplePath::write (samplePath))
        return fail ("cannot write the path file " + pathFile);
    std::printf ("wrote the path file %s -> %s\n", pathFile.toRawUTF8(), folder.getFullPathName().toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // The exit status is run's return value, which is passed through endInOneLine.
    return endInOneLine ("tolvek-sample-folder", {}, [&] { return run (argc, argv); });
}
