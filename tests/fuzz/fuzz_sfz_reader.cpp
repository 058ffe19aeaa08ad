// SFZ reader fuzz target: any text must parse or be refused with
// "FILE:LINE: reason", never crash, loop for ever, read outside its input or
// grow past the reader's limits. The input is split at zero bytes: the first
// part is the instrument, and each distinct name it or a part includes reads
// the next unused part (the same name the same part), so includes can fan out
// as real files can.

#include "FuzzRequire.h"
#include "SfzReader.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<std::string> parts (1);
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back() += char (data[i]);
    }
    std::map<std::string, size_t> partOf { { "fuzz.sfz", 0 } };
    int loads = 0;
    auto load = [&parts, &partOf, &loads] (const std::string& path, std::string& out)
    {
        ++loads;
        const auto found = partOf.emplace (path, partOf.size()).first;
        if (found->second >= parts.size())
            return false;
        out = parts[found->second];
        return true;
    };
    SfzInstrument instrument;
    const std::string problem = parseSfz ("fuzz.sfz", load, instrument);
    require (loads >= 1 && loads <= maxIncludedFiles + 1);
    require (instrument.regions.size() <= maxSfzRegions);
    if (! problem.empty())
    {
        require (problem.find (':') != std::string::npos && problem.find ('\n') == std::string::npos);
        require (instrument.regions.empty());
        return 0;
    }
    for (const SfzRegion& region : instrument.regions)
    {
        require (region.line >= 1);
        for (const auto& [name, value] : region.opcodes)
        {
            require (! name.empty() && value.line >= 1);
            int note = -1;
            if (parseNote (value.text, note))
                require (note >= 0 && note <= 127);
        }
    }
    return 0;
}
