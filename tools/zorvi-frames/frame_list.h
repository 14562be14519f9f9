// The --frames argument of zorvi-frames: comma-separated frame numbers and
// inclusive ranges, in any order, duplicates ignored.
#pragma once

#include <string>
#include <vector>

namespace zorvi {

inline constexpr int kMaxFrameNumber = 99999;  // file names have five digits

// One frame number as written: 1 to 9 decimal digits and nothing else.
bool parseFrameNumber(const std::string& text, int& value);

// Fills `frames` with the distinct frame numbers in ascending order. On a
// malformed list returns false with a one-line reason in `error`.
bool parseFrameList(const std::string& text, std::vector<int>& frames, std::string& error);

}  // namespace zorvi
