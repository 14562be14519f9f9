/*
 * Turns the text of a frame list into a sorted vector of distinct frame numbers. parseFrameList
 * cuts the text at its commas, has parseFrameNumber read the one or two numbers of an item, checks
 * their range and expands them; sorting and merging wait until the whole text is read.
 */
#include "frame_list.h"

#include <algorithm>

namespace zorvi {

bool parseFrameNumber(const std::string& text, int& value) {
    // Nine digits reach at most 999999999, which fits an int, so the sum below cannot overflow.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool parseFrameList(const std::string& text, std::vector<int>& frames, std::string& error) {
    frames.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Splits at the first dash: "1-2-3" leaves "2-3" as the second number, which
        // parseFrameNumber refuses for its dash.
        const size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        bool ok;
        if (dash == std::string::npos) {
            ok = parseFrameNumber(item, first);
            last = first;
        } else {
            ok = parseFrameNumber(item.substr(0, dash), first) &&
                 parseFrameNumber(item.substr(dash + 1), last);
        }
        if (!ok) {
            error = "bad frame list item \"" + item + "\" (expected N or A-B, e.g. 1,301,990-1000)";
            return false;
        }
        if (first < 1 || last > kMaxFrameNumber) {
            error = "frame numbers run from 1 to " + std::to_string(kMaxFrameNumber) + ": \"" + item + "\"";
            return false;
        }
        if (first > last) {
            error = "frame range \"" + item + "\" runs backwards";
            return false;
        }
        // The checks above bound this to 99999 numbers an item.
        for (int frame = first; frame <= last; ++frame) frames.push_back(frame);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return true;
}

}  // namespace zorvi
