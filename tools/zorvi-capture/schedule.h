// When the program shows each frame and which samples play with it. The
// program's millisecond clock starts with it and lastFrameTime starts at 0,
// so on a machine that is never late frame 1 is drawn on the loop's first
// pass and every later frame on the first tick more than 1/30 s after the
// last one: frame k at (k - 1) x 34 ms, 500/17 frames per second.
#pragma once

#include <cstdint>

namespace zorvi {

inline constexpr int kFrameMilliseconds = 34;
inline constexpr uint32_t kSampleRate = 44100;

// The time of frame k (from 1) in milliseconds.
inline constexpr int64_t frameTime(int64_t frame) { return (frame - 1) * kFrameMilliseconds; }

// The sample nearest to a time in milliseconds. Frame times are never halfway
// between two samples: 34 x 44.1 = 1499.4, so their fractions are .0, .2, .4,
// .6 or .8.
inline constexpr uint64_t sampleAt(int64_t milliseconds) {
    return (uint64_t(milliseconds) * kSampleRate + 500) / 1000;
}

// The last frame the program draws for a song of songFrames samples: the
// last whose time is before the song's end. 0 for an empty song.
inline constexpr int64_t lastFrameOf(uint64_t songFrames) {
    if (songFrames == 0) return 0;
    // (k - 1) x 34 ms < songFrames / 44100 s  <=>  (k - 1) x 34 x 44100 < songFrames x 1000
    const uint64_t perFrame = uint64_t(kFrameMilliseconds) * kSampleRate;
    return int64_t((songFrames * 1000 - 1) / perFrame) + 1;
}

// The samples that play with frames first..last: from frame first's time to
// the end of frame last, cut at the song's end.
struct SampleSpan {
    uint64_t begin;
    uint64_t end;
};

inline constexpr SampleSpan samplesOf(int64_t first, int64_t last, uint64_t songFrames) {
    const uint64_t begin = sampleAt(frameTime(first));
    uint64_t end = sampleAt(frameTime(last + 1));
    if (end > songFrames) end = songFrames;
    return {begin < end ? begin : end, end};
}

}  // namespace zorvi
