/*
 * Checks the compressor from parameter mapping through detectors, gain smoothing and lookahead
 * delay to recorded output bits. Tests fill a Settings, pass it through CompressorFixture::set,
 * run interleaved stereo in place and then inspect both the buffer and the fields of the unit.
 * State persists between runs and between calls of set: a change of mode resets the detectors and
 * puts the gains at 1, while the delay line plays on. Several tests depend on that reset, or on
 * its absence in mode 0, for their starting gain.
 */
#include "audio/effects/compressor.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/voice/math.h"

namespace zorvi {
namespace {

// Typed int32_t so that std::min(kTick, frames - start) sees two arguments of one type.
constexpr int32_t kTick = 128;

struct Settings {
    float detector = 1, perChannel = 1, autoMakeup = 0, lookahead = 0, threshold = 64, ratio = 64,
          attack = 20, release = 64, outputGain = 64;
};

// The record is large (about 110 KB), so it lives on the heap, zeroed as in
// the Synth record.
struct CompressorFixture {
    CompressorFixture() : unit(std::make_unique<Compressor>()) {
        // A zeroed record is already in mode 0. A first set() that selects mode 0 is therefore no
        // change of mode and leaves the gains at 0, while one that selects another mode starts
        // them at 1.
        std::memset(unit.get(), 0, sizeof(Compressor));
        initCompressor(*unit);
    }
    void set(const Settings& s) {
        // setCompressor reads the values by position, so this order must stay that of the
        // parameter indices, whatever the order of the fields in Settings.
        const float params[kCompressorParamCount] = {s.detector,  s.perChannel, s.autoMakeup,
                                                     s.lookahead, s.threshold,  s.ratio,
                                                     s.attack,    s.release,    s.outputGain};
        setCompressor(*unit, params);
    }
    // Processes a stereo signal in place, in ticks.
    void run(std::vector<float>& buffer) {
        const int32_t frames = static_cast<int32_t>(buffer.size() / 2);
        for (int32_t start = 0; start < frames; start += kTick) {
            runCompressor(*unit, buffer.data() + 2 * start, std::min(kTick, frames - start));
        }
    }
    std::unique_ptr<Compressor> unit;
};

// Repeatable noise from a linear congruential generator whose unsigned overflow is intended. The
// upper 24 bits of the seed fit a float exactly and are scaled to [-1, 1) before the amplitude;
// left and right take successive values.
std::vector<float> noise(int32_t frames, float amplitude, uint32_t seed = 1) {
    std::vector<float> buffer(2 * frames);
    for (float& v : buffer) {
        seed = seed * 1664525u + 1013904223u;
        v = (static_cast<float>(seed >> 8) / 16777216.0f * 2.0f - 1.0f) * amplitude;
    }
    return buffer;
}

TEST(Compressor, ModeFromDetectorAndPerChannel) {
    struct Case {
        float detector, perChannel;
        int32_t mode;
    };
    // The expected modes equal ((detector - 1) & 5) + 2 * perChannel, with both inputs rounded
    // first. Detector 4 per side off gives 3 & 5 = 1; detector 0 gives -1 & 5 = 5, which is off,
    // and 7 with perChannel 1. The pair 1.4 and 0.6 rounds to 1 and 1, hence mode 2.
    for (const Case& c :
         {Case{0, 0, 5}, Case{0, 1, 7}, Case{1, 0, 0}, Case{1, 1, 2}, Case{2, 0, 1}, Case{2, 1, 3},
          Case{3, 0, 0}, Case{4, 0, 1}, Case{5, 0, 4}, Case{6, 0, 5}, Case{0, 2, 9}, Case{1.4f, 0.6f, 2}}) {
        CompressorFixture f;
        Settings s;
        s.detector = c.detector;
        s.perChannel = c.perChannel;
        f.set(s);
        EXPECT_EQ(f.unit->mode, c.mode) << c.detector << " " << c.perChannel;
    }
}

TEST(Compressor, OffLeavesBufferUntouched) {
    for (float perChannel : {0.0f, 1.0f}) {
        CompressorFixture f;
        Settings s;
        s.detector = 0;
        s.perChannel = perChannel;
        // The lowest threshold, full ratio and noise up to 4 would change the buffer plainly if
        // the unit were running.
        s.threshold = 0;
        s.ratio = 128;
        f.set(s);
        std::vector<float> buffer = noise(kTick, 4.0f);
        const std::vector<float> before = buffer;
        f.run(buffer);
        EXPECT_EQ(std::memcmp(buffer.data(), before.data(), buffer.size() * sizeof(float)), 0);
        EXPECT_EQ(f.unit->delayIndex, 0);
    }
}

TEST(Compressor, SettingsFromParameters) {
    CompressorFixture f;
    Settings s;
    s.threshold = 0;
    s.attack = 20;
    s.release = 64;
    s.outputGain = 80;
    s.lookahead = 127;
    f.set(s);
    // inputGain is the reciprocal of the threshold: 128 for setting 0, 4 for 64 and 0.125 for 128.
    // A signal at the threshold is thus brought to 1, and without automatic make-up outputGain
    // multiplies the threshold back in.
    EXPECT_EQ(f.unit->inputGain, 128.0f);
    EXPECT_EQ(f.unit->outputGain, 0.015625f);  // threshold x 2
    EXPECT_NEAR(f.unit->attack, 0.2726f, 1e-4f);
    EXPECT_EQ(f.unit->release, 0.00390625f);
    // The lookahead counts milliseconds at 44100 Hz, rounded to whole frames: 127 * 44.1 = 5600.7
    // gives 5601.
    EXPECT_EQ(f.unit->lookahead, 5601);

    s.threshold = 128;
    s.autoMakeup = 1;
    s.outputGain = 0;
    s.attack = 0;
    s.release = 0;
    s.lookahead = 128;
    s.ratio = 32;
    f.set(s);
    EXPECT_EQ(f.unit->inputGain, 0.125f);
    // Automatic make-up leaves the threshold, here 8, out of this gain. What remains is the output
    // setting alone, 2^((0 - 64) / 16) = 1/16; otherwise the result would be 0.5.
    EXPECT_EQ(f.unit->outputGain, 0.0625f);
    EXPECT_EQ(f.unit->attack, 1.0f);
    EXPECT_EQ(f.unit->release, 1.0f);
    EXPECT_EQ(f.unit->ratio, 0.25f);
    EXPECT_EQ(f.unit->lookahead, 5645);

    // Song bytes are not limited to 128: the line length is.
    s.lookahead = 255;
    // 255 * 44.1 is about 11245 frames, which has to be cut to the last index of the line.
    f.set(s);
    EXPECT_EQ(f.unit->lookahead, kLookaheadFrames - 1);
}

TEST(Compressor, BelowThresholdIsADelayOfLookaheadPlusOne) {
    struct Case {
        float detector, lookahead, autoMakeup;
        int32_t delay;
        float gain;
    };
    // The noise stays under the threshold, so the gain remains at 1 and only inputGain *
    // outputGain is left: 4 * 0.25 = 1, or 4 * 1 = 4 with automatic make-up. These are powers of
    // two, which scale floats without rounding, so the comparison below can be exact. Lookahead 10
    // gives 441 frames plus one, hence 442.
    for (const Case& c : {Case{1, 0, 0, 1, 1.0f}, Case{2, 1, 0, 45, 1.0f}, Case{1, 10, 1, 442, 4.0f},
                          Case{2, 0, 1, 1, 4.0f}}) {
        CompressorFixture f;
        Settings s;
        s.detector = c.detector;
        s.lookahead = c.lookahead;
        s.autoMakeup = c.autoMakeup;
        f.set(s);  // threshold 64: 0.25
        const std::vector<float> input = noise(1024, 0.05f);
        std::vector<float> buffer = input;
        f.run(buffer);
        for (int32_t n = 0; n < 1024; ++n) {
            const float expected = n < c.delay ? 0.0f : input[2 * (n - c.delay)] * c.gain;
            ASSERT_EQ(buffer[2 * n], expected) << n << " lookahead " << c.lookahead;
            ASSERT_EQ(buffer[2 * n + 1], n < c.delay ? 0.0f : input[2 * (n - c.delay) + 1] * c.gain);
        }
    }
}

TEST(Compressor, FullRatioHoldsTheThreshold) {
    // Steady input at twice the threshold, peak detector: gain 0.5.
    for (float perChannel : {0.0f, 1.0f}) {
        CompressorFixture f;
        Settings s;
        s.perChannel = perChannel;
        // A ratio setting of 128 is a full 1, so the excess over the threshold is removed
        // entirely: 0.5 in, gain 0.5, 0.25 out.
        s.ratio = 128;
        s.attack = 20;
        s.release = 20;
        f.set(s);
        if (perChannel == 0.0f) {  // mode 0 starts from gains 0, as after init
            EXPECT_EQ(f.unit->leftGain, 0.0f);
        }
        std::vector<float> buffer(2 * 4096, 0.5f);
        f.run(buffer);
        EXPECT_NEAR(f.unit->leftGain, 0.5f, 1e-5f);
        EXPECT_NEAR(f.unit->rightGain, 0.5f, 1e-5f);
        EXPECT_NEAR(buffer.back(), 0.25f, 1e-5f);
    }
}

TEST(Compressor, PerSideControlsEachSideLinkedBoth) {
    // Loud left, quiet right: per side only the left gain falls; linked, the
    // mid level drives both gains alike.
    for (float detector : {1.0f, 2.0f}) {
        for (float perChannel : {1.0f, 0.0f}) {
            CompressorFixture f;
            Settings s;
            s.detector = detector;
            s.perChannel = perChannel;
            s.ratio = 128;
            s.attack = 10;
            s.release = 10;
            f.set(s);
            f.unit->leftGain = f.unit->rightGain = 1.0f;  // mode 0 starts from 0
            std::vector<float> buffer(2 * 20000);
            for (size_t i = 0; i < buffer.size(); i += 2) {
                buffer[i] = (i / 2) % 2 ? -1.0f : 1.0f;
                buffer[i + 1] = 0.05f;
            }
            f.run(buffer);
            if (perChannel == 1.0f) {
                // A left level of 1 against the threshold 0.25 pulls the gain towards 0.25, so 0.5
                // leaves room for smoothing. The right side at 0.05 stays under the threshold, and
                // its gain must not move from 1 at all.
                EXPECT_LT(f.unit->leftGain, 0.5f) << detector;
                EXPECT_EQ(f.unit->rightGain, 1.0f) << detector;
            } else {
                EXPECT_LT(f.unit->leftGain, 1.0f) << detector;
                EXPECT_EQ(f.unit->leftGain, f.unit->rightGain) << detector;
            }
        }
    }
}

TEST(Compressor, InstantAttackAndRelease) {
    CompressorFixture f;
    Settings s;
    s.ratio = 128;
    s.attack = 0;
    s.release = 0;
    f.set(s);
    std::vector<float> buffer(2, 0.5f);
    // With an attack rate of 1 the gain reaches its target in a single frame: 0.25 / 0.5 = 0.5
    // exactly.
    runCompressor(*f.unit, buffer.data(), 1);
    EXPECT_EQ(f.unit->leftGain, 0.5f);
    std::vector<float> quiet(2, 0.0f);
    // The peak envelope decays slowly, so the release waits for it to fall
    // below the threshold; a fresh RMS window has not reached it yet.
    s.detector = 2;
    f.set(s);
    runCompressor(*f.unit, quiet.data(), 1);
    EXPECT_EQ(f.unit->leftGain, 1.0f);
}

TEST(Compressor, DetectorSwitchClearsDetectorsButNotTheLine) {
    CompressorFixture f;
    Settings s;
    s.lookahead = 10;
    s.threshold = 20;
    s.ratio = 100;
    f.set(s);
    std::vector<float> buffer = noise(1000, 0.8f);
    f.run(buffer);
    // Give the RMS state something to clear as well.
    f.unit->leftRmsSum = 3.0f;
    f.unit->squareHistory[77] = 0.5f;
    // Both must have moved away from their reset values, or the checks after the switch would
    // prove nothing.
    ASSERT_LT(f.unit->leftGain, 1.0f);
    ASSERT_GT(f.unit->leftPeak, 0.0f);
    std::vector<float> line(f.unit->delayLine, f.unit->delayLine + 2 * kLookaheadFrames);
    const int32_t delayIndex = f.unit->delayIndex;
    const int32_t rmsIndex = f.unit->rmsIndex;

    s.detector = 2;
    f.set(s);
    EXPECT_EQ(f.unit->leftGain, 1.0f);
    EXPECT_EQ(f.unit->rightGain, 1.0f);
    EXPECT_EQ(f.unit->leftPeak, 0.0f);
    EXPECT_EQ(f.unit->rightPeak, 0.0f);
    EXPECT_EQ(f.unit->leftRmsSum, 0.0f);
    EXPECT_EQ(f.unit->squareHistory[77], 0.0f);
    EXPECT_EQ(f.unit->delayIndex, delayIndex);
    EXPECT_EQ(f.unit->rmsIndex, rmsIndex);
    EXPECT_EQ(std::memcmp(line.data(), f.unit->delayLine, line.size() * sizeof(float)), 0);

    // The same mode again resets nothing.
    f.unit->leftGain = 0.75f;
    f.set(s);
    EXPECT_EQ(f.unit->leftGain, 0.75f);
}

TEST(Compressor, NegativeRmsSumGivesNoNaN) {
    // A sum rounded below zero reads as silence and is kept as it is.
    for (float perChannel : {0.0f, 1.0f}) {
        CompressorFixture f;
        Settings s;
        s.detector = 2;
        s.perChannel = perChannel;
        s.ratio = 128;
        f.set(s);
        f.unit->leftRmsSum = -1e-3f;
        f.unit->rightRmsSum = -1e-3f;
        // One tick is short enough to keep the sums negative. Per side, 128 offsets of 2^-18 add
        // about 0.0005, which does not make up for the -0.001 set above. A square root of such a
        // sum would give NaN and spread into the gain.
        std::vector<float> buffer(2 * kTick, 0.0f);
        f.run(buffer);
        for (float v : buffer) {
            ASSERT_TRUE(std::isfinite(v));
        }
        EXPECT_LT(f.unit->leftRmsSum, 0.0f);
        EXPECT_EQ(f.unit->leftGain, 1.0f);
        EXPECT_EQ(f.unit->rightGain, 1.0f);
    }
}

TEST(Compressor, LoudPassageThenSilenceInLinkedRmsMode) {
    CompressorFixture f;
    Settings s;
    s.detector = 2;
    s.perChannel = 0;
    s.threshold = 10;
    s.ratio = 128;
    s.attack = 0;
    s.release = 0;
    f.set(s);
    std::vector<float> loud = noise(40000, 30.0f, 7);
    f.run(loud);
    // 20000 frames outlast the RMS window, so the loud squares have all been subtracted again and
    // the sum holds little more than accumulated rounding error.
    std::vector<float> quiet(2 * 20000, 0.0f);
    f.run(quiet);
    for (float v : loud) {
        ASSERT_TRUE(std::isfinite(v));
    }
    for (float v : quiet) {
        ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_TRUE(std::isfinite(f.unit->leftGain));
    EXPECT_TRUE(std::isfinite(f.unit->leftRmsSum));
    // This passage does round the sum below zero; the detector reads silence.
    EXPECT_LT(f.unit->leftRmsSum, 0.0f);
    EXPECT_EQ(f.unit->leftGain, 1.0f);
    EXPECT_EQ(quiet.back(), 0.0f);
}

// Recorded outputs of every detector, with lookahead and automatic make-up,
// over loud and quiet passages with sides of different level.
TEST(Compressor, ReproducesItsRecordedOutputs) {
    struct Case {
        float detector, perChannel;
        std::array<float, 6> figures;  // values in ticks 10, 30 and 79
    };
    // The first two figures agree in both RMS cases because the gain is still 1 there: the long
    // window has barely begun to fill with the loud passage.
    const Case cases[] = {
        {1,
         0,
         {0x1.4caacp-6f, 0x1.0d42a6p+0f, -0x1.61c7dp-6f, 0x1.7e0554p-7f, 0x1.47a41ap+0f, 0x1.e9f574p-1f}},
        {2,
         0,
         {0x1.ec73e2p-4f, 0x1.057072p+3f, -0x1.b25228p-4f, 0x1.d4fd86p-5f, 0x1.cecd72p+1f, 0x1.5a0a62p+1f}},
        {1,
         1,
         {0x1.9faaacp-7f, 0x1.8a8e4ap+0f, -0x1.0531ap-6f, 0x1.10e7ap-6f, 0x1.d77f2p-1f, 0x1.55d47ap+0f}},
        {2,
         1,
         {0x1.ec73e2p-4f, 0x1.057072p+3f, -0x1.03462p-4f, 0x1.028d26p-4f, 0x1.0bc554p+1f, 0x1.7fd64ap+1f}}};
    for (const Case& c : cases) {
        CompressorFixture f;
        // Designated initialisers must follow the order in which Settings declares its fields; a
        // field left out keeps its default.
        f.set({.detector = c.detector,
               .perChannel = c.perChannel,
               .autoMakeup = 1,
               .lookahead = 2,
               .threshold = 40,
               .ratio = 100,
               .attack = 10,
               .release = 30,
               .outputGain = 70});
        ASSERT_EQ(f.unit->lookahead, 88);
        std::vector<float> out;
        for (int tick = 0; tick < 80; ++tick) {
            // Ten quiet ticks alternate with ten loud ones, starting quiet, so ticks 10 and 30
            // each open a loud passage. Halving the right side afterwards makes linked and
            // per-side detection give different gains.
            std::vector<float> buf = testSignal(2 * kTick, 300u + tick, (tick / 10) % 2 ? 0.9f : 0.01f);
            for (int32_t i = 0; i < kTick; ++i) buf[2 * i + 1] *= 0.5f;
            runCompressor(*f.unit, buf.data(), kTick);
            out.insert(out.end(), buf.begin(), buf.end());
        }
        const size_t t = 2 * kTick;
        // Output lags by 88 + 1 = 89 frames. Value 20 of tick 10 is frame 10, still quiet sound
        // from tick 9 while the detector already sees the loud one; value 201 is frame 100, where
        // the loud sound has come through. Tick 30 is read at frame 50, again before the change,
        // and tick 79 at its last frame, on both sides.
        const std::vector<float> got = valuesAt(
            out, {10 * t + 20, 10 * t + 201, 30 * t + 100, 30 * t + 101, 79 * t + 254, 79 * t + 255});
        EXPECT_TRUE(sameBits(got, c.figures))
            << "detector " << c.detector << " perChannel " << c.perChannel << ": " << hexFloats(got);
    }
}

// In the per-side RMS mode the offset goes into the running sums, never into
// the stored squares: on silence each sum grows by the offset every sample.
TEST(Compressor, PerSideRmsSumsCreepByTheOffset) {
    CompressorFixture f;
    f.set({.detector = 2, .perChannel = 1});
    ASSERT_EQ(f.unit->mode, 3);
    float sum = 0.0f;
    // Three windows tell the two designs apart. An offset kept in the stored squares would be
    // subtracted again after 8192 samples, and the sum would level off near 8192 * 2^-18 = 0.03125
    // instead of reaching 0.09375.
    const int ticks = 3 * kRmsWindow / kTick;  // well past one window
    for (int t = 0; t < ticks; ++t) {
        std::vector<float> silence(2 * kTick, 0.0f);
        runCompressor(*f.unit, silence.data(), kTick);
        // Adds the offset one sample at a time, as the unit does, so that the two sums can be
        // compared bit for bit.
        for (int i = 0; i < kTick; ++i) sum += kAntiDenormal;
    }
    EXPECT_EQ(bitsOf(f.unit->leftRmsSum), bitsOf(sum));
    EXPECT_EQ(bitsOf(f.unit->rightRmsSum), bitsOf(sum));
    EXPECT_GT(f.unit->leftRmsSum, 0.09f);  // 24576 samples of 2^-18
}

}  // namespace
}  // namespace zorvi
