#include "audio/voice/filter.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zorvi {
namespace {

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
        const double x = 0.05 * std::sin(2.0 * M_PI * hz * i / 44100.0);
        in += x * x;
        out += double(buf[i]) * buf[i];
    }
    return static_cast<float>(std::sqrt(out / in));
}

TEST(Filter, OffInPlaceLeavesBufferAndCopiesConsecutiveValues) {
    Filter filter = makeFilter(0, 64, 0);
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
    Filter filter = makeFilter(2, 64, 128);
    EXPECT_EQ(filter.svfDamping, 0.0f);
    std::vector<float> buf(40000, 0.0f);
    buf[0] = 1.0f;
    runFilter(filter, buf.data(), buf.data(), int32_t(buf.size()));
    auto peak = [&](size_t from) {
        float p = 0.0f;
        for (size_t i = from; i < from + 2000; ++i) p = std::max(p, std::fabs(buf[i]));
        return p;
    };
    const float early = peak(1000);
    const float late = peak(37000);
    EXPECT_GT(early, 0.01f);
    EXPECT_NEAR(late / early, 1.0f, 0.02f);
}

TEST(Filter, LadderCoefficientsAtFullCutoffAndResonance) {
    const Filter filter = makeFilter(6, 128, 128);
    // x = 1/4: P = 0.4, A = 0.2, K = 4 (1 + 0.375 (0.25 + 5.6 * 0.5625)) = 9.1
    EXPECT_NEAR(filter.ladderGain, 0.4f, 1e-6f);
    EXPECT_NEAR(filter.ladderPole, 0.2f, 1e-6f);
    EXPECT_NEAR(filter.ladderFeedback, 9.1f, 1e-5f);
}

TEST(Filter, SwitchingFamiliesKeepsTheOtherFamilysState) {
    const RateConstants rates = rates44k();
    Filter filter{};
    initFilter(filter);
    const float svf[3] = {1, 60, 20};
    const float ladder[3] = {6, 90, 50};
    std::vector<float> buf(256, 0.25f);

    setFilter(filter, svf, rates);
    runFilter(filter, buf.data(), buf.data(), 256);
    const Filter afterSvf = filter;

    setFilter(filter, ladder, rates);
    EXPECT_EQ(filter.svfFreq, afterSvf.svfFreq);
    EXPECT_EQ(filter.svfDamping, afterSvf.svfDamping);
    std::fill(buf.begin(), buf.end(), -0.5f);
    runFilter(filter, buf.data(), buf.data(), 256);
    EXPECT_EQ(filter.low, afterSvf.low);
    EXPECT_EQ(filter.band, afterSvf.band);
    const Filter afterLadder = filter;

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
