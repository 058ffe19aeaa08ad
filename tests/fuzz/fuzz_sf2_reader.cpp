// SF2 reader fuzz target: any bytes must be refused with a reason or give
// presets whose zones lie inside their own audio; small presets are then
// taken through the whole import (dither, decay, stored velocities, encoder).

#include "FuzzRequire.h"
#include "ImportSet.h"
#include "Sf2Reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Sf2Bank bank;
    if (! parseSf2 (data, size, bank).empty())
        return 0;
    int presets = 0;
    for (const Sf2Bank::Preset& preset : bank.presets)
    {
        if (++presets > 8)
            break;
        std::vector<ImportZone> zones;
        if (! sf2PresetToZones (bank, preset.bank, preset.program, zones).empty())
            continue;
        require (! zones.empty());
        size_t samples = 0;
        for (const ImportZone& zone : zones)
        {
            require (zone.samples.size() >= 1 && zone.sampleRate > 0);
            require (zone.loKey <= zone.hiKey && zone.loVel >= 1 && zone.loVel <= zone.hiVel && zone.hiVel <= 127);
            if (zone.looped)
                require (zone.loopStart < zone.samples.size());
            samples += zone.samples.size();
        }
        if (zones.size() > 16 || samples > 200000)
            continue;
        ImportResult result;
        if (buildSet (zones, ImportCounts(), result).empty())
        {
            require (! result.zones.empty() && result.zones.size() <= zones.size());
            for (const ZoneSource& zone : result.zones)
                require (zone.velocity >= 0 && zone.velocity <= 127 && checkZoneSource (zone).empty());
        }
    }
    return 0;
}
