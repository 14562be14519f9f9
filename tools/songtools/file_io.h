// Whole-file reads and writes for the tools. Writes go to a temporary name in
// the same folder and are renamed over the target, so a failed run never
// leaves a partial file behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvi {

// Files larger than any input of the tools (256 MiB) are refused.
inline constexpr size_t kMaxInputBytes = size_t(256) << 20;

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool writeFileAtomically(const std::string& path, const void* bytes, size_t size, std::string& error);

}  // namespace zorvi
