// SFZ reader fuzz target: any text (which also stands for every file it
// includes) must parse or be refused with "FILE:LINE: reason", never crash,
// loop for ever or read outside its input.

#include "FuzzRequire.h"
#include "SfzReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    int loads = 0;
    auto load = [&text, &loads] (const std::string&, std::string& out)
    {
        ++loads;
        out = text; // every #include reads the input again, down to the depth limit
        return true;
    };
    SfzInstrument instrument;
    const std::string problem = parseSfz ("fuzz.sfz", load, instrument);
    require (loads >= 1 && loads <= 17);
    if (! problem.empty())
    {
        require (problem.find (':') != std::string::npos && problem.find ('\n') == std::string::npos);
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
