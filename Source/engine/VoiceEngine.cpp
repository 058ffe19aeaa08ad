/*
 * Turns MIDI messages into voice changes for the two voice banks. A note-on takes the lowest free
 * main voice and the nearest zone, fills it through startVoice and sets its bit in mainSlotsInUse;
 * with a tine set it does the same in the tine bank. A note-off moves matching voices to their
 * release, while pitch wheel and sustain controller only update engine fields. reset and
 * deactivateAll clear every voice and both slot masks together, so the masks never name a stale
 * slot.
 */
#include "engine/VoiceEngine.h"

#include <cmath>
#include <cstdlib>

void VoiceEngine::reset()
{
    deactivateAll();
    pitchBend = 1.0f;
    sustainPedal = false;
    tremolo.reset();
}

void VoiceEngine::deactivateAll()
{
    mainSlotsInUse = 0;
    tineSlotsInUse = 0;
    for (auto& v : voices)
        v.active = false;
    for (auto& v : tineVoices)
        v.active = false;
}

int VoiceEngine::findFreeVoice (const voiceDataType* bank)
{
    for (int i = 0; i < config::voiceBankSize; ++i)
        if (! bank[i].active)
            return i;
    return -1;
}

int VoiceEngine::findNearestZone (const tableDataType* zones, int zoneCount, int note, int velocity)
{
    if (zones == nullptr || zoneCount <= 0)
        return -1;

    // With the strict comparison, ties keep the earlier zone, and zone 0 stands when nothing beats
    // 16512. Example: note 60, velocity 100 against root 62, velocity 90 gives 2 * 128 + 10 = 266,
    // so the note distance outweighs any velocity distance.
    int bestDistance = 129 * 128;
    int best = 0;
    for (int k = 0; k < zoneCount; ++k)
    {
        const int noteDistance = std::abs (note - (int) zones[k].rootNote);
        const int velocityDistance = std::abs (velocity - (int) zones[k].velocity);
        const int distance = noteDistance * 128 + velocityDistance;
        if (distance < bestDistance)
        {
            bestDistance = distance;
            best = k;
        }
    }
    return best;
}

void VoiceEngine::startVoice (voiceDataType& voice, const tableDataType& zone, int pitchNote, int playedNote,
                              int velocity, bool tineLayer, int sampleRateHz)
{
    // Example: pitchNote 64 on a zone rooted at 60 gives 2^(4/12), about 1.26.
    voice.pitchRatio = std::pow (2.0, (double) (pitchNote - (int) zone.rootNote) / 12.0);
    // Example: a zone period of 1/44100 at 48000 Hz gives 44100 / 48000, about 0.919 samples per
    // output sample.
    voice.step = 1.0 / (zone.samplePeriod * (double) sampleRateHz);
    voice.position = 0.0;

    if (tineLayer)
    {
        // Equals (velocity / 127) squared, rounded through float; velocity 64 gives about 0.254.
        const float ratio = (float) velocity / 127.0f;
        const float doubledLog = 2.0f * std::log10 (ratio);
        voice.gain = std::pow (10.0, (double) doubledLog);
    }
    else
    {
        voice.gain = std::pow (10.0, 2.0 * std::log10 ((double) velocity / 127.0));
        // A loop of no samples, or longer than the zone, has nowhere to go back
        // to inside the zone: such a zone plays through once.
        voice.looped = zone.looped && zone.loopLength >= 1 && zone.loopLength <= zone.length;
        voice.loopLength = zone.loopLength;
        voice.loopGain = zone.loopGain;
    }

    voice.start = zone.data;
    // Widened first so the subtraction is done in 64 bits.
    voice.last = zone.data + ((int64_t) zone.length - 1);
    voice.stage = attackStage;
    voice.level = 0.0;
    voice.note = (short) playedNote;
    voice.active = true;
}

void VoiceEngine::startNote (int note, int velocity, const SetView& set, const VoiceParams& p, int sampleRateHz)
{
    // With no free main voice the note is dropped, its tine layer too.
    const int i = findFreeVoice (voices);
    if (i < 0)
        return;

    const int z = findNearestZone (set.table, set.tableSize, note, velocity);
    if (z < 0 || set.samples == nullptr)
        return;

    startVoice (voices[i], set.table[z], note, note, velocity, false, sampleRateHz);
    mainSlotsInUse |= uint64_t (1) << i;

    if (! playsWithTines (set.setKind))
        return;

    const int j = findFreeVoice (tineVoices);
    if (j < 0)
        return;

    // One or two octaves up; the voice keeps the played key so releaseNote finds it.
    const int tineNote = note + (p.tineon ? 24 : 12);
    const int tz = findNearestZone (set.tineTable, set.tineTableSize, tineNote, velocity);
    if (tz < 0 || set.tineSamples == nullptr)
        return;

    startVoice (tineVoices[j], set.tineTable[tz], tineNote, note, velocity, true, sampleRateHz);
    tineSlotsInUse |= uint64_t (1) << j;
}

void VoiceEngine::releaseNote (int note, short setKind)
{
    for (auto& v : voices)
        if (v.active && v.note == note)
            v.stage = releaseStage;

    if (! playsWithTines (setKind))
        return;

    for (auto& v : tineVoices)
        if (v.active && v.note == note)
            v.stage = releaseStage;
}

int VoiceEngine::handleMidi (const uint8_t* data, int size, const SetView& set, const VoiceParams& p, int sampleRateHz)
{
    if (data == nullptr || size < 2)
        return -1;

    const int status = data[0] & 0xF0;

    // A program change has one data byte, so it is handled before the three-byte check.
    if (status == 0xC0)
        return data[1];

    if (size < 3)
        return -1;

    switch (status)
    {
        case 0x90:
            // A note-on of velocity 0 counts as a note-off.
            if (data[2] > 0)
                startNote (data[1], data[2], set, p, sampleRateHz);
            else
                releaseNote (data[1], set.setKind);
            break;

        case 0x80:
            releaseNote (data[1], set.setKind);
            break;

        case 0xE0:
        {
            // The 14-bit wheel value, low byte first.
            const int wheel = data[1] + 128 * data[2];
            const float f = (float) wheel * (1.0f / (float) config::pitchWheelCentre) - 1.0f;
            // The centre gives f = 0 and a bend of 1; wheel 0 gives f = -1 and a bend of 0.5, so
            // downward bends span half the upward range.
            pitchBend = f >= 0.0f ? 1.0f + f : 1.0f + 0.5f * f;
            break;
        }

        case 0xB0:
            if (data[1] == 64)
                sustainPedal = data[2] >= 64;
            break;

        default:
            break; // aftertouch, other controllers, channel pressure, system messages
    }
    return -1;
}
