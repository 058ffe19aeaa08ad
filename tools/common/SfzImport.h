#pragma once

#include "ImportSet.h"
#include "SfzReader.h"

// SFZ regions into zones: samples read (relative to the SFZ file's folder and
// <control> default_path), cut at offset/end, looped as loop_mode and the loop
// points of the SFZ or the file say, scaled by volume. Release-triggered
// regions and round-robin repeats are left out and counted.
// Empty on success, else "FILE:LINE: reason" or "SAMPLE: reason".
std::string sfzToZones (const SfzInstrument& instrument, const std::string& sfzPath, std::vector<ImportZone>& zones,
                        ImportCounts& counts);
