#pragma once

// SFZ instruments: the text (headers, opcodes, #define, #include, comments)
// into regions whose opcodes are already inherited from <global>, <master>
// and <group>. Reading the samples is SfzImport's part.

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct SfzValue
{
    std::string text;
    std::string file;
    int line = 0;
};

struct SfzRegion
{
    std::map<std::string, SfzValue> opcodes; // its own and inherited ones
    std::string file;
    int line = 0;

    const SfzValue* find (const std::string& name) const
    {
        const auto it = opcodes.find (name);
        return it == opcodes.end() ? nullptr : &it->second;
    }
};

struct SfzInstrument
{
    std::vector<SfzRegion> regions;
    std::string defaultPath; // <control> default_path, backslashes turned into slashes
};

// What an instrument may add up to, every #include counted each time it is
// read: beyond these the text is refused, so an include fan-out (a few files
// that include each other several times over) cannot grow without bound.
constexpr int maxIncludeDepth = 16;
constexpr int maxIncludedFiles = 4096;
constexpr size_t maxSfzTextBytes = size_t (64) << 20;
constexpr size_t maxSfzRegions = 50000;

// Reads a file's text; false when it cannot.
using SfzFileLoader = std::function<bool (const std::string& path, std::string& text)>;
bool loadTextFile (const std::string& path, std::string& text);

// Empty on success, else "FILE:LINE: reason".
std::string parseSfz (const std::string& path, const SfzFileLoader& load, SfzInstrument& instrument);

// The folder part of a path ("." for a bare name), for paths relative to a file.
std::string folderOf (const std::string& path);

// A MIDI note as a number (0..127) or a name: c4 is 60, c#4 and db4 are 61, c-1 is 0.
bool parseNote (const std::string& text, int& note);
