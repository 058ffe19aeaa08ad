#pragma once

// SoundFont 2 banks: the RIFF 'sfbk' form ('sdta' samples, 'pdta' presets,
// instruments and sample headers) and one preset resolved into zones as the
// SoundFont 2.04 rules combine preset and instrument generators.

#include "ImportSet.h"

#include <cstdint>
#include <string>
#include <vector>

struct Sf2Sample
{
    std::string name;
    uint32_t start = 0, end = 0, loopStart = 0, loopEnd = 0; // end and loopEnd: one past the last sample
    uint32_t sampleRate = 0;
    int originalPitch = 60;
    int pitchCorrection = 0; // cents
    uint16_t type = 1; // 1 mono, 2 right, 4 left, 8 linked; 0x8000 ROM
};

struct Sf2Generator
{
    uint16_t oper = 0;
    uint16_t amount = 0;
};

struct Sf2Bank
{
    struct Preset
    {
        std::string name;
        int program = 0, bank = 0;
        size_t firstBag = 0, endBag = 0;
    };
    struct Instrument
    {
        std::string name;
        size_t firstBag = 0, endBag = 0;
    };

    std::vector<Preset> presets; // without the terminal record
    std::vector<Instrument> instruments;
    std::vector<size_t> presetBagGens, instrumentBagGens; // first generator of each bag, one more than the bags
    std::vector<Sf2Generator> presetGens, instrumentGens;
    std::vector<Sf2Sample> samples;
    std::vector<int16_t> data; // 'smpl'
    std::vector<uint8_t> data24; // 'sm24' low bytes, when present and whole
};

// Empty on success, else a one-line reason (without the file name).
std::string parseSf2 (const uint8_t* bytes, size_t size, Sf2Bank& bank);
std::string readSf2File (const std::string& path, Sf2Bank& bank);

// "BANK:PROGRAM" in 0..16383 : 0..127.
bool parsePresetName (const std::string& text, int& bank, int& program);

// The zones of one preset: left and right samples of zones with equal key and
// velocity ranges mixed into one, velocity ranges that play the same samples
// joined into one layer. Empty on success, else a reason.
std::string sf2PresetToZones (const Sf2Bank& bank, int bankNumber, int program, std::vector<ImportZone>& zones);
