/*
 * Runs parseFrameList over tables of texts: accepted lists must come back ascending with
 * duplicates merged, and refused ones must return false with an error text.
 */
#include "frame_list.h"

#include <gtest/gtest.h>

namespace zorvi {
namespace {

TEST(FrameList, NumbersAndRangesInAnyOrderWithoutDuplicates) {
    struct Case {
        const char* text;
        std::vector<int> frames;
    };
    // "5,3,4-6,3" names 5, 3, 4, 5, 6 and 3, which leaves 3, 4, 5, 6.
    const Case cases[] = {
        {"1", {1}},
        {"1,301,990-1000", {1, 301, 990, 991, 992, 993, 994, 995, 996, 997, 998, 999, 1000}},
        {"5,3,4-6,3", {3, 4, 5, 6}},
        {"7-7", {7}},
        {"99999", {99999}},
    };
    for (const Case& c : cases) {
        std::vector<int> frames;
        std::string error;
        EXPECT_TRUE(parseFrameList(c.text, frames, error)) << c.text << ": " << error;
        EXPECT_EQ(frames, c.frames) << c.text;
    }
}

TEST(FrameList, MalformedListsAreRefusedWithAReason) {
    // Frames run from 1 to 99999, so 0 and 100000 fail, also as a range's end.
    for (const char* text : {"", "0", "1,", ",1", "1,,2", "a", "1-", "-3", "3-1", "1-2-3", " 1", "1.5",
                             "100000", "1-100000", "12345678901"}) {
        std::vector<int> frames;
        std::string error;
        EXPECT_FALSE(parseFrameList(text, frames, error)) << '"' << text << '"';
        EXPECT_FALSE(error.empty()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace zorvi
