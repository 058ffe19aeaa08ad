#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes `size` bytes to `path` through a temporary file beside it (mode
// 0644, flushed to disk), renamed over `path` once complete: a failed write
// leaves whatever was at `path` as it was and no temporary file behind.
// Returns an empty string on success, else one line saying what went wrong.
std::string writeFileAtomically (const std::string& path, const uint8_t* bytes, size_t size);
