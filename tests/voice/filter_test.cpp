/*
 * Checks the voice filter, whose type number selects a state-variable or a ladder family, by its
 * frequency response, its coefficients and bit-exact recorded outputs. A filter is initialised,
 * given type, cutoff and resonance by setFilter, and then run over blocks, with its state carried
 * between runs. Each family has its own coefficients and state in the same object, and the tests
 * also pin what stays untouched when the type changes.
 */
#include "audio/voice/filter.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace zorvi {
namespace {

// Parameters are on the 0 to 128 scale, with the type first. A test that needs interleaved data
// sets the stride afterwards.
Filter makeFilter(float type, float cutoff, float resonance) {
    Filter filter{};
    initFilter(filter);
    const float q[3] = {type, cutoff, resonance};
    setFilter(filter, q, rates44k());
    return filter;
}

// Gain of a steady sine through the filter, measured after it settles. The
// level is low because the ladder's last stage saturates.
float sineGain(Filter filter, float hz) {
    const int n = 8192;
    std::vector<float> buf(n);
    for (int i = 0; i < n; ++i) {
        buf[i] = 0.05f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 44100.0));
    }
    runFilter(filter, buf.data(), buf.data(), n);
    double in = 0.0, out = 0.0;
    for (int i = n / 2; i < n; ++i) {
        // The run was in place and overwrote the input, so the sine is computed again. Only the
        // second half is summed, which leaves 4096 samples for the filter to settle.
        const double x = 0.05 * std::sin(2.0 * M_PI * hz * i / 44100.0);
        in += x * x;
        out += double(buf[i]) * buf[i];
    }
    // Both sums cover the same samples, so the root of their ratio is the RMS gain.
    return static_cast<float>(std::sqrt(out / in));
}

TEST(Filter, OffInPlaceLeavesBufferAndCopiesConsecutiveValues) {
    Filter filter = makeFilter(0, 64, 0);
    // Type 0 ignores the stride. A copy of 4 takes the first four floats, 1 2 3 4, not every
    // second one (1 3 5 7), and leaves the rest of the output alone.
    filter.stride = 2;
    float buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    runFilter(filter, buf, buf, 4);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], float(i + 1));

    float out[8] = {};
    runFilter(filter, buf, out, 4);
    const float expected[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(Filter, FrequencyResponseOfEachFamily) {
    // 30 Hz and 12 kHz lie far on either side of these cutoffs (the ladder's
    // corner sits lower than the state-variable one for the same value).
    struct Case {
        float type;
        float cutoff;
        bool passesLow;
    } cases[] = {{1, 60, true}, {3, 60, false}, {6, 80, true}, {7, 80, false}};
    for (const Case& c : cases) {
        const Filter filter = makeFilter(c.type, c.cutoff, 0);
        const float low = sineGain(filter, 30.0f);
        const float high = sineGain(filter, 12000.0f);
        if (c.passesLow) {
            EXPECT_GT(low, 0.9f) << c.type;
            EXPECT_LT(high, 0.01f) << c.type;
        } else {
            EXPECT_LT(low, 0.2f) << c.type;
            EXPECT_GT(high, 0.9f) << c.type;
        }
    }
}

TEST(Filter, FullResonanceStateVariableRingsWithoutDecay) {
    // Resonance 128 gives damping 1 - 128 / 128 = 0, so a single impulse should keep ringing at a
    // constant height.
    Filter filter = makeFilter(2, 64, 128);
    EXPECT_EQ(filter.svfDamping, 0.0f);
    std::vector<float> buf(40000, 0.0f);
    buf[0] = 1.0f;
    runFilter(filter, buf.data(), buf.data(), int32_t(buf.size()));
    // Highest absolute value in a window of 2000 samples. The later window ends at 39000, inside
    // the 40000 rendered.
    auto peak = [&](size_t from) {
        float p = 0.0f;
        for (size_t i = from; i < from + 2000; ++i) p = std::max(p, std::fabs(buf[i]));
        return p;
    };
    const float early = peak(1000);
    const float late = peak(37000);
    // The ratio below means something only if the filter rings at all, so silence has to fail here
    // first.
    EXPECT_GT(early, 0.01f);
    EXPECT_NEAR(late / early, 1.0f, 0.02f);
}

TEST(Filter, CoefficientFigures) {
    // State-variable: c = 2^(10 (cutoff / 128 - 1)), damping 1 - resonance / 128.
    EXPECT_EQ(makeFilter(1, 0, 0).svfFreq, 0x1p-10f);
    EXPECT_EQ(makeFilter(2, 64, 32).svfFreq, 0x1p-5f);
    EXPECT_EQ(makeFilter(2, 64, 32).svfDamping, 0.75f);
    EXPECT_EQ(makeFilter(3, 128, 128).svfFreq, 1.0f);
    EXPECT_EQ(makeFilter(3, 128, 128).svfDamping, 0.0f);

    // Ladder at full cutoff and resonance: x = 1/4, P = 0.4, A = 0.2,
    // K = 4 (1 + 0.375 (0.25 + 5.6 * 0.5625)) = 9.1.
    const Filter full = makeFilter(6, 128, 128);
    EXPECT_NEAR(full.ladderGain, 0.4f, 1e-6f);
    // In both ladder cases A = 1 - 2P: 1 - 0.8 = 0.2 here, and 1 - 0.02802734375 at the middle
    // setting. The x in these figures is a quarter of the state-variable c at the same cutoff.
    EXPECT_NEAR(full.ladderPole, 0.2f, 1e-6f);
    EXPECT_NEAR(full.ladderFeedback, 9.1f, 1e-5f);
    // At 64 and 64: x = 2^-7, P = x (1 + 0.8 (1 - x)) = 0.014013671875,
    // A = 0.97197265625, K = 2 (1 + 0.5 (1 - x) (x + 5.6 (1 - x)^2)) = 7.47752419.
    const Filter mid = makeFilter(7, 64, 64);
    EXPECT_NEAR(mid.ladderGain, 0.014013671875f, 1e-9f);
    EXPECT_NEAR(mid.ladderPole, 0.97197265625f, 1e-7f);
    EXPECT_NEAR(mid.ladderFeedback, 7.47752419f, 2e-6f);
}

// Recorded outputs of every type over two ticks of a test signal loud enough
// to reach the ladder's cubic term, mono and on one side of interleaved
// stereo: a changed float32 operation, or a changed order of them, shows
// here with the type that has it.
TEST(Filter, ReproducesItsRecordedOutputs) {
    struct Case {
        float type, cutoff, resonance;
        int32_t stride;
        std::array<float, 4> figures;  // outputs 1, 100, 128 and 255
    };
    const Case cases[] = {
        {1, 70, 90, 1, {0x1.91680ep-8f, 0x1.04dc28p-5f, -0x1.dae5ap-4f, -0x1.9c416cp-3f}},
        {2, 70, 90, 1, {0x1.30b8b8p-5f, 0x1.076296p-2f, -0x1.243382p-3f, 0x1.ef5916p-2f}},
        {3, 70, 90, 1, {-0x1.1f027cp-2f, 0x1.910b8ap-3f, 0x1.9f31a8p-4f, -0x1.9df0ep-1f}},
        {4, 70, 90, 1, {-0x1.18bcdcp-2f, 0x1.d24294p-3f, -0x1.dd9fcp-7f, -0x1.02809ep+0f}},
        {5, 70, 90, 1, {-0x1.e54b8ap-3f, 0x1.f083ep-2f, -0x1.420d7ep-3f, -0x1.0d54bp-1f}},
        {6, 70, 90, 1, {-0x1.c68d58p-19f, -0x1.0d21c8p-4f, 0x1.25b0fap-4f, -0x1.aedabcp-4f}},
        {7, 70, 90, 1, {-0x1.09bec6p-2f, 0x1.7806eep-2f, -0x1.0a1e18p-3f, -0x1.804ea2p-1f}},
        {6, 118, 127, 1, {0x1.ad66dep-4f, 0x1.dadc1p-4f, 0x1.cdd9bp-1f, -0x1.5717dep-1f}},
        {7, 118, 127, 1, {-0x1.751962p-2f, 0x1.7c0efp-3f, -0x1.ebab16p-1f, -0x1.7c487p-3f}},
        {5, 118, 127, 2, {-0x1.399bep+1f, 0x1.2fe82p+0f, -0x1.8e163cp+3f, -0x1.aa9e7p-1f}},
        {6, 100, 60, 2, {0x1.22d79ap-8f, 0x1.6e59cp-5f, -0x1.20c81p-3f, 0x1.90f9c2p-3f}},
    };
    for (const Case& c : cases) {
        Filter filter = makeFilter(c.type, c.cutoff, c.resonance);
        filter.stride = c.stride;
        // The stride counts floats between samples of one side, so block offsets and the indices
        // read back are all multiplied by it.
        const size_t s = size_t(c.stride);
        const std::vector<float> in = testSignal(256 * c.stride, 7u, 1.5f);
        std::vector<float> buf = in;
        runFilter(filter, buf.data(), buf.data(), 128);
        // The second run continues from the state the first one left. Output 128 is its first
        // sample, so state lost between ticks shows there.
        runFilter(filter, buf.data() + 128 * s, buf.data() + 128 * s, 128);
        const std::vector<float> got = valuesAt(buf, {s, 100 * s, 128 * s, 255 * s});
        EXPECT_TRUE(sameBits(got, c.figures))
            << "type " << c.type << " cutoff " << c.cutoff << " resonance " << c.resonance << " stride "
            << c.stride << ": " << hexFloats(got);
        // With stride 2 the filter works on the even floats, and the odd ones, the other side,
        // must keep their input bits. For stride 1 the loop condition is false at once.
        for (size_t i = 1; c.stride == 2 && i < buf.size(); i += 2) ASSERT_EQ(bitsOf(buf[i]), bitsOf(in[i]));
    }
}

TEST(Filter, SwitchingFamiliesKeepsTheOtherFamilysState) {
    const RateConstants rates = rates44k();
    Filter filter{};
    initFilter(filter);
    const float svf[3] = {1, 60, 20};
    const float ladder[3] = {6, 90, 50};
    std::vector<float> buf(256, 0.25f);

    // Each family runs in turn on the same object. The snapshots show that setFilter writes only
    // the selected family's coefficients and runFilter moves only that family's state.
    setFilter(filter, svf, rates);
    runFilter(filter, buf.data(), buf.data(), 256);
    const Filter afterSvf = filter;

    setFilter(filter, ladder, rates);
    EXPECT_EQ(filter.svfFreq, afterSvf.svfFreq);
    EXPECT_EQ(filter.svfDamping, afterSvf.svfDamping);
    // A new input level makes the ladder run differ from the one before, so state shared by
    // mistake would be seen to move.
    std::fill(buf.begin(), buf.end(), -0.5f);
    runFilter(filter, buf.data(), buf.data(), 256);
    EXPECT_EQ(filter.low, afterSvf.low);
    EXPECT_EQ(filter.band, afterSvf.band);
    const Filter afterLadder = filter;

    // Going back to the first family must leave the ladder's coefficients and history as they
    // were, ready for a later switch.
    setFilter(filter, svf, rates);
    EXPECT_EQ(filter.ladderGain, afterLadder.ladderGain);
    EXPECT_EQ(filter.ladderFeedback, afterLadder.ladderFeedback);
    runFilter(filter, buf.data(), buf.data(), 256);
    EXPECT_EQ(filter.stage4, afterLadder.stage4);
    EXPECT_EQ(filter.prevInput, afterLadder.prevInput);
}

TEST(Filter, TypesFromEightRenderLowTypesWithLadderCoefficients) {
    const RateConstants rates = rates44k();
    Filter filter = makeFilter(1, 60, 20);
    const float svfFreq = filter.svfFreq;
    // setFilter and runFilter read the type differently. Type 8 gets ladder coefficients, so the
    // state-variable ones stay as type 1 set them, yet it renders as type 0.
    const float q[3] = {8, 100, 30};
    setFilter(filter, q, rates);
    EXPECT_EQ(filter.svfFreq, svfFreq);
    EXPECT_NE(filter.ladderGain, 0.0f);
    float in[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    float out[4] = {};
    runFilter(filter, in, out, 4);  // type 8 renders as type 0, a copy
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], in[i]);
}

}  // namespace
}  // namespace zorvi
