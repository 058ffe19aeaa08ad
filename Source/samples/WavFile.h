#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes 16-bit mono PCM; with a loop (end exclusive) a 'smpl' chunk holding
// it and the root note. Empty on success, else a one-line reason. Reading
// audio files is the import tools' business (libsndfile), not the engine's.
std::string writeWavFile16 (const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate,
                            bool looped = false, uint32_t loopStart = 0, uint32_t loopEnd = 0, int rootNote = 60);
