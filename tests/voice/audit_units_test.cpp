// Bit-exact checks of the voice units against plain one-sample-at-a-time
// transcriptions of their formulas. The units are free to be restructured
// (lanes, batches, tables) as long as every float32 operation stays the same
// and in the same order; these tests catch a reordering that tolerance-based
// tests let through.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/voice/dc_blocker.h"
#include "audio/voice/filter.h"
#include "unit_support.h"
#include "audio/voice/lfo.h"
#include "audio/voice/math.h"
#include "audio/voice/oscillator.h"
#include "audio/voice/shaper.h"

namespace zorvi {
namespace {

// ---- filter ----

struct FilterState {
    // The state of one filter voice in the reference code. The state-variable formula uses low and
    // band, and the ladder uses prev and s1 to s4, so the two never disturb each other. Tests
    // start it at zero, next to a freshly initialised Filter, and carry it from tick to tick as
    // the unit carries its own state.
    float low, band, prev, s1, s2, s3, s4;
};

// Runs the state-variable update twice per input sample and returns the outputs of the second
// pass. The passes are not quite alike: eps is subtracted from low in the first pass alone, while
// both add it to x. Sums are written in the order in which they must be rounded, so (high + band)
// + low may not be regrouped even though the algebra would allow it.
float referenceSvf(const Filter& f, FilterState& st, float x, int32_t type) {
    const float eps = kAntiDenormal;
    st.low = st.low + f.svfFreq * st.band - eps;
    float high = (x + eps) - f.svfDamping * st.band - st.low;
    st.band = st.band + f.svfFreq * high;
    st.low = st.low + f.svfFreq * st.band;
    high = (x + eps) - f.svfDamping * st.band - st.low;
    st.band = st.band + f.svfFreq * high;
    switch (type) {
    case 1: return st.low;
    case 2: return st.band;
    case 3: return high;
    case 4: return high + st.low;
    default: return high + st.band + st.low;
    }
}

// Four one-pole stages in a row with feedback from the last, run twice per sample on the same x.
// The output is s4 for type 6 and the input minus s4 for the other ladder type.
float referenceLadder(const Filter& f, FilterState& st, float x, int32_t type) {
    const float eps = kAntiDenormal;
    const float a = f.ladderPole, p = f.ladderGain, k = f.ladderFeedback;
    for (int pass = 0; pass < 2; ++pass) {
        // Each stage needs both the new and the previous output of the stage before it, so the old
        // values are saved before any is overwritten. The feedback also takes the old s4, as left
        // by the cubic term of the pass before.
        const float s1 = st.s1, s2 = st.s2, s3 = st.s3, s4 = st.s4;
        const float u = x + eps - k * s4;
        st.s1 = p * (u + st.prev) + a * s1;
        st.s2 = p * (st.s1 + s1) + a * s2;
        st.s3 = p * (st.s2 + s2) + a * s3;
        st.s4 = p * (st.s3 + s3) + a * s4;
        // The cubic bends large values back: an s4 of 1 becomes about 0.833, while small values
        // pass almost unchanged. The bent value is what is stored, so it enters both the feedback
        // and the next pass.
        st.s4 = st.s4 - st.s4 * st.s4 * st.s4 * 0.1666666716337204f - eps;
        // Stores the bare input, without eps or feedback. In the second pass the first stage
        // therefore adds x to a u made from the same x; the previous sample enters in the first
        // pass.
        st.prev = x;
    }
    return type == 6 ? st.s4 : x - st.s4;
}

// Only the low three bits choose the formula: 0 to 5 are state-variable types, 6 and 7 the ladder.
// Type 17 therefore renders as type 1, the low-pass, which the shaper test below relies on.
float referenceFilterSample(const Filter& f, FilterState& st, float x) {
    const int32_t type = f.filterType & 7;
    return type < 6 ? referenceSvf(f, st, x, type) : referenceLadder(f, st, x, type);
}

// A cleared and initialised filter with its coefficients set at 44100 Hz. The array order is type,
// cutoff, resonance. Callers that want another stride set it afterwards.
Filter makeFilter(float type, float cutoff, float resonance) {
    Filter filter{};
    initFilter(filter);
    const float q[3] = {type, cutoff, resonance};
    setFilter(filter, q, rates44k());
    return filter;
}

TEST(AuditFilter, CoefficientsFollowTheirFormulas) {
    for (const float cutoff : {0.0f, 37.0f, 64.0f, 101.0f, 128.0f}) {
        for (const float res : {0.0f, 50.0f, 127.0f, 128.0f}) {
            const float c = expCurve10(cutoff / 128.0f);
            const float r = res / 128.0f;
            // One type from each family is needed, because setting a filter computes the
            // coefficients of the family its type selects. A resonance of 127 gives a damping of 1
            // - 127/128 = 0.0078125, and 128 takes it to exactly 0.
            const Filter svf = makeFilter(3, cutoff, res);
            EXPECT_EQ(bitsOf(svf.svfFreq), bitsOf(c));
            EXPECT_EQ(bitsOf(svf.svfDamping), bitsOf(1.0f - r));
            const Filter ladder = makeFilter(6, cutoff, res);
            const float x = c / 4.0f;
            // With x = 0.25 this gives 0.25 + 0.8 * 0.25 * 0.75 = 0.4, hence a pole of 0.2. At the
            // same x and full resonance the feedback below comes to 4 * (1 + 0.375 * 3.4) = 9.1;
            // at resonance 0 it is 0.
            const float pGain = x + 0.800000011920929f * x * (1.0f - x);
            EXPECT_EQ(bitsOf(ladder.ladderGain), bitsOf(pGain));
            EXPECT_EQ(bitsOf(ladder.ladderPole), bitsOf(1.0f - 2.0f * pGain));
            const float k =
                4.0f * r * (1.0f + 0.5f * (1.0f - x) * (x + 5.599999904632568f * ((1.0f - x) * (1.0f - x))));
            EXPECT_EQ(bitsOf(ladder.ladderFeedback), bitsOf(k)) << cutoff << " " << res;
        }
    }
}

// Every type, mono and one side of interleaved stereo, alone and side by side
// in lanes, two ticks in a row, with an input loud enough to reach the
// ladder's cubic term.
TEST(AuditFilter, RunsMatchTheFormulasBitForBit) {
    constexpr int32_t n = 128;
    const float settings[][2] = {{10.0f, 0.0f}, {70.0f, 90.0f}, {118.0f, 127.0f}, {128.0f, 40.0f}};
    for (int32_t type = 1; type <= 7; ++type) {
        for (const auto& s : settings) {
            for (const int32_t stride : {1, 2}) {
                Filter filter = makeFilter(static_cast<float>(type), s[0], s[1]);
                filter.stride = stride;
                // Filter and reference state live outside the tick loop, so the second tick also
                // checks what the unit saved at the end of the first.
                FilterState st{};
                for (int tick = 0; tick < 2; ++tick) {
                    std::vector<float> buf = testSignal(n * stride, 7u + static_cast<uint32_t>(tick), 1.5f);
                    // The copy is made before the unit runs, because it filters in place. With
                    // stride 2 the odd places of the copy stay as they were, so the comparison
                    // over n * stride values also proves that the other side of the stereo buffer
                    // is not written.
                    std::vector<float> expected = buf;
                    for (int32_t i = 0; i < n; ++i) {
                        expected[i * stride] = referenceFilterSample(filter, st, buf[i * stride]);
                    }
                    runFilter(filter, buf.data(), buf.data(), n);
                    for (int32_t i = 0; i < n * stride; ++i) {
                        ASSERT_EQ(bitsOf(buf[i]), bitsOf(expected[i]))
                            << "type " << type << " stride " << stride << " tick " << tick << " i " << i;
                    }
                }
            }
        }
    }
}

TEST(AuditFilter, SideBySideRunsEqualSingleRuns) {
    constexpr int32_t n = 128;
    // Mixed types of both families, three and four jobs per family.
    const float types[] = {1, 2, 3, 4, 5, 6, 7, 6, 1, 7};
    const int32_t jobCount = 10;
    std::vector<Filter> filters;
    std::vector<FilterState> states(jobCount, FilterState{});
    std::vector<std::vector<float>> bufs;
    for (int32_t j = 0; j < jobCount; ++j) {
        // All filters are added before a job takes the address of one, since a growing vector
        // would move them and leave the pointers dangling. Cutoff runs from 40 to 112 and
        // resonance from 0 to 108, so a lane that picked up its neighbour's coefficients would
        // show.
        filters.push_back(
            makeFilter(types[j], 40.0f + 8.0f * static_cast<float>(j), 12.0f * static_cast<float>(j)));
    }
    for (int tick = 0; tick < 2; ++tick) {
        std::vector<FilterJob> jobs;
        std::vector<std::vector<float>> expected;
        bufs.clear();
        for (int32_t j = 0; j < jobCount; ++j) {
            // The factor 3 is larger than the highest tick number, so no two job and tick pairs
            // share a seed: job 0 uses 100 and 101, job 1 uses 103 and 104. Swapped lanes cannot
            // go unnoticed through equal input.
            bufs.push_back(testSignal(n, 100u + static_cast<uint32_t>(j * 3 + tick), 1.2f));
        }
        for (int32_t j = 0; j < jobCount; ++j) {
            std::vector<float> e = bufs[j];
            for (float& x : e) x = referenceFilterSample(filters[j], states[j], x);
            expected.push_back(e);
            jobs.push_back(FilterJob{&filters[j], bufs[j].data(), bufs[j].data()});
        }
        runFilters(jobs.data(), jobCount, n);
        for (int32_t j = 0; j < jobCount; ++j) {
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(bitsOf(bufs[j][i]), bitsOf(expected[j][i])) << "job " << j << " i " << i;
            }
        }
    }
}

// ---- shaper and DC blocker ----

// The filter modes set their filters with type = shaperMode - 4. From mode
// 21 on (low bits 5..) that type is 17 or more: its low byte is 6 or more, so
// the ladder coefficients are computed, while the rendering uses type & 7, a
// state-variable type with the coefficients it had before.
TEST(AuditShaper, HighFilterModesTakeLadderCoefficientsButRenderTheStateVariableFilter) {
    const RateConstants rates = rates44k();
    Shaper shaper{};
    initShaper(shaper);
    // The order is mode, drive, then cutoff and resonance in the filter modes. A drive of 32
    // stands for a gain of exp2(0) = 1, so the expected signal further down needs no drive factor.
    const float first[4] = {5.0f, 32.0f, 40.0f, 30.0f};  // mode 5: state-variable low-pass
    setShaper(shaper, first, rates);
    // Keeps the coefficients from the first setting. The copy is taken before the second call,
    // because it is both the proof that the state-variable pair survives and the filter the
    // expected output is computed with.
    const Filter before = shaper.filterA;
    const float second[4] = {21.0f, 32.0f, 100.0f, 90.0f};
    setShaper(shaper, second, rates);
    // 21 - 4 = 17, whose low three bits are 1. That is why the expected output below is the
    // low-pass with the old coefficients, although the new cutoff and resonance are 100 and 90.
    EXPECT_EQ(shaper.filterA.filterType, 17);
    EXPECT_EQ(bitsOf(shaper.filterA.svfFreq), bitsOf(before.svfFreq));
    EXPECT_EQ(bitsOf(shaper.filterA.svfDamping), bitsOf(before.svfDamping));
    const Filter ladder = makeFilter(6.0f, 100.0f, 90.0f);
    EXPECT_EQ(bitsOf(shaper.filterA.ladderGain), bitsOf(ladder.ladderGain));
    EXPECT_EQ(bitsOf(shaper.filterB.ladderFeedback), bitsOf(ladder.ladderFeedback));

    std::vector<float> buf = testSignal(128, 5u, 0.8f);
    std::vector<float> expected = buf;
    FilterState st{};
    for (float& x : expected) x = referenceSvf(before, st, x, 1);
    runShaper(shaper, buf.data(), buf.data(), 128);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(bitsOf(buf[i]), bitsOf(expected[i])) << i;
}

TEST(AuditShaper, MemorylessModesMatchTheirFormulas) {
    const RateConstants rates = rates44k();
    const std::vector<float> in = testSignal(256, 9u, 1.3f);
    struct Case {
        float q[4];
    };
    const Case cases[] = {
        {{1, 20, 100, 64}},  {{1, 60, 128, 80}}, {{1, 128, 90, 10}}, {{2, 50, 110, 30}},
        {{2, 90, 128, 100}}, {{3, 32, 0, 0}},    {{3, 40, 1.5f, 3}}, {{3, 100, 12, 127}},
    };
    for (const Case& c : cases) {
        Shaper shaper{};
        initShaper(shaper);
        setShaper(shaper, c.q, rates);
        // Sixteen steps of drive double the gain: 32 gives 1, 60 gives about 3.36 and 128 gives
        // 64. The value is checked by itself first, so a drive error is not mistaken for an error
        // in a curve.
        const float drive = exp2((c.q[kShaperDrive] - 32.0f) / 16.0f);
        ASSERT_EQ(bitsOf(shaper.drive), bitsOf(drive));
        std::vector<float> out(in.size());
        runShaper(shaper, in.data(), out.data(), static_cast<int32_t>(in.size()));
        const int32_t mode = static_cast<int32_t>(c.q[kShaperMode]);
        for (size_t i = 0; i < in.size(); ++i) {
            float e;
            const float x = in[i];
            if (mode == 1) {
                // Dividing by the arctangent of the drive evens out the loudness: with no bias, an
                // input of 1 comes out at about paramA / 128 whatever the drive. The level uses
                // exactAtan and the samples use arctan; exchanging them could change the last
                // bits.
                const float level = (c.q[kShaperParamA] / 128.0f) / exactAtan(drive);
                const float bias = (c.q[kShaperParamB] - 64.0f) / 64.0f * drive;
                e = arctan(x * drive + bias) * level;
            } else if (mode == 2) {
                // paramB is centred on 64 and the bias scales with the drive, so 100 shifts the
                // input by 0.5625 * drive before the clamp. The level is applied after clamping,
                // which bounds the result by paramA / 128.
                const float bias = (c.q[kShaperParamB] - 64.0f) / 64.0f * drive;
                float v = x * drive + bias;
                v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
                e = v * (c.q[kShaperParamA] / 128.0f);
            } else {
                // Quantises to multiples of step. For paramA = 1.5, n is 385 and the scale at
                // drive 1 is about 85.1: an input of 0.5 rounds to 43, and 43 * 385 = 16555, or
                // about 0.505. A paramA of 0 gives a step of 1, plain 16-bit rounding.
                const float n = 256.0f * c.q[kShaperParamA] + 1.0f;
                const uint32_t step = static_cast<uint32_t>(roundToInt(n));
                const float scale = (32768.0f / n) * drive;
                // The product is formed in unsigned arithmetic, where an overflow wraps; as a
                // signed product it would be undefined.
                int32_t k = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(x * scale)) * step);
                k = k > 32767 ? 32767 : k;
                k = k < -32767 ? -32767 : k;
                // The bit flip follows the clamp, so results can go beyond full scale: with paramB
                // = 127 the mask is 65024, and a k of 0 comes out as 1.984375. Clamping after the
                // flip would give other values.
                k ^= static_cast<int32_t>(static_cast<uint32_t>(roundToInt(c.q[kShaperParamB])) << 9);
                e = static_cast<float>(k) * 3.0517578125e-05f;
            }
            ASSERT_EQ(bitsOf(out[i]), bitsOf(e)) << "mode " << mode << " i " << i;
        }
    }
}

TEST(AuditDcBlocker, OneAndSeveralMatchTheFormula) {
    const RateConstants rates = rates44k();
    constexpr int32_t n = 128;
    constexpr int32_t count = 3;  // side by side in lanes
    DcBlocker blockers[count];
    float xPrev[count] = {}, yPrev[count] = {};
    // Clearing puts the blockers in the state that the zeroed xPrev and yPrev describe. Both sides
    // then run through two ticks without another reset.
    for (DcBlocker& dc : blockers) clearDcBlocker(dc);
    for (int tick = 0; tick < 2; ++tick) {
        std::vector<std::vector<float>> bufs, expected;
        for (int32_t b = 0; b < count; ++b) {
            std::vector<float> v = testSignal(n, 40u + static_cast<uint32_t>(b + 5 * tick), 1.0f);
            for (float& x : v) x += 0.25f * static_cast<float>(b);  // some DC to remove
            bufs.push_back(v);
            for (float& x : v) {
                // Adding and then subtracting the constant is no idle step in float arithmetic: it
                // rounds away results far smaller than the constant, so a decaying tail reaches
                // zero instead of lingering as denormals. The grouping of the other terms matters
                // to the last bit as well.
                const float y = ((rates.dcPole * yPrev[b] - xPrev[b]) + x + kAntiDenormal) - kAntiDenormal;
                // x is a reference into v, so the input has to be saved before y overwrites it. v
                // turns into the expected output this way, while bufs already holds its own copy
                // of the input.
                xPrev[b] = x;
                yPrev[b] = y;
                x = y;
            }
            expected.push_back(v);
        }
        DcBlocker* ptrs[count] = {&blockers[0], &blockers[1], &blockers[2]};
        float* data[count] = {bufs[0].data(), bufs[1].data(), bufs[2].data()};
        runDcBlockers(ptrs, data, count, n, rates);
        for (int32_t b = 0; b < count; ++b) {
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(bitsOf(bufs[b][i]), bitsOf(expected[b][i]));
        }
    }
}

// ---- LFO ----

// The sample-and-hold shape looks at the phase only in ticks in which it is
// selected: a wrap that happens while another shape plays is not seen.
TEST(AuditLfo, SampleAndHoldSeesThePhaseOnlyWhileSelected) {
    SeedSource seeds;
    initSeedSource(seeds, true, 12345u);
    Lfo lfo{};
    initLfo(lfo, seeds);
    // The first LFO initialised takes the seed itself as its random state. Each new held value
    // advances that state by one step of the generator, so comparing randomState with first,
    // second and third counts the draws made so far.
    const uint32_t first = 12345u;
    const uint32_t second = first * 196314165u + 907633515u;
    const uint32_t third = second * 196314165u + 907633515u;
    auto set = [&lfo](float shape) {
        const float q[7] = {shape, 0, 0, 128, 0, 0, 128};  // rate 2^30: four ticks per cycle
        setLfo(lfo, q);
    };
    // Sets the shape and then ticks, so one call stands for one tick. The waveform is read at the
    // phase before the increment: the first tick sees phase 0, the fourth sees 3 * 2^30 and the
    // fifth is back at 0.
    auto tick = [&lfo](float shape) {
        const float q[7] = {shape, 0, 0, 128, 0, 0, 128};
        setLfo(lfo, q);
        tickLfo(lfo);
    };
    set(0);
    ASSERT_EQ(lfo.rate, 1u << 30);
    tick(0);
    tick(0);
    tick(0);  // saw at phases 0, 2^30, 2^31; lastPhase stays 0
    EXPECT_EQ(lfo.lastPhase, 0u);
    tick(4);  // phase 3 * 2^30 is not below 0: no new value
    EXPECT_EQ(lfo.randomState, first);
    EXPECT_EQ(lfo.lastPhase, 3u << 30);
    tick(4);  // phase 0 after the wrap: a new value
    EXPECT_EQ(lfo.randomState, second);
    tick(4);  // 2^30
    tick(0);  // saw at 2^31
    tick(0);  // saw at 3 * 2^30
    tick(0);  // saw at 0: the wrap passes unseen
    tick(4);  // 2^30 is not below the last seen 2^30
    // The last phase seen was also 2^30, and the comparison is strict, so equal phases draw
    // nothing. Had the shape been followed while the saw was playing, the phase of 0 in between
    // would have drawn the third value already.
    EXPECT_EQ(lfo.randomState, second);
    tick(4);
    tick(4);
    tick(4);  // phase 0: the next wrap is seen
    EXPECT_EQ(lfo.randomState, third);
    EXPECT_EQ(bitsOf(lfo.output), bitsOf(phaseFraction(third) * 128.0f));
}

// ---- oscillator ----

struct OscRef {
    uint32_t phase;
    uint32_t seed;
    float low, band;
};

// The box-filtered waveforms by their situation tables. Power-of-two steps
// make 1/d exact, so the division by d and a multiplication by 1/d agree.
float referenceBoxed(const Oscillator& osc, uint32_t phase, bool pulse) {
    const uint32_t inc = static_cast<uint32_t>(osc.increment);
    const float g = osc.level;
    const float d = phaseFraction(inc);
    const float w = phaseFraction(osc.shapePoint);
    const float phi = phaseFraction(phase);
    // Three questions about the step that ends at phase: did it begin before the shape point, did
    // it pass the end of the cycle, and does it end before the shape point. The subtraction wraps
    // modulo 2^32, which gives the right starting phase across the cycle's end too.
    const bool p = (phase - inc) < osc.shapePoint;
    const bool wr = phase < inc;
    const bool c = phase < osc.shapePoint;
    const int row = (p ? 4 : 0) | (wr ? 2 : 0) | (c ? 1 : 0);
    if (pulse) {
        // The pulse is +g before the shape point and -g after it, and each row is its mean over
        // the step. With d = 0.25, w = 0.5 and phi = 0.125 the step starts at 0.875, which is row
        // 3: 2 * 0.125 / 0.25 - 1 = 0, as half of the step is high.
        const float k = g / d;
        switch (row) {
        case 0:
        case 6: return -g;
        case 1:
        case 5: return g;
        case 2: return 2.0f * w * k - g;
        case 3: return 2.0f * phi * k - g;
        case 4: return g + 2.0f * (w - phi) * k;
        default: return g - 2.0f * (1.0f - w) * k;
        }
    }
    // The wave climbs from -g to g at the shape point and falls back to -g at the end of the
    // cycle; m1 and m2 are half the slopes. On a single straight piece the mean is the value at
    // the middle of the step, hence 2 * D - d.
    const float m2 = -g / (1.0f - w);
    const float D = phi - w;
    if (row == 0 || row == 6) return g + m2 * (2.0f * D - d);
    // The step covers the whole rising piece, so it is easier to integrate what it leaves out: a
    // stretch of length 1 - d inside the falling piece. A full cycle sums to zero, so the step's
    // integral is minus that of the stretch. The last row does the same with the rising piece.
    if (row == 2) return g - (g + m2 * (1.0f - d) * (2.0f * D + 1.0f - d)) / d;
    // A shape point of 0 makes both comparisons with it false, which leaves rows 0 and 2, and
    // those have returned by now. Computing m1 any earlier would divide by zero for that shape.
    const float m1 = g / w;  // w > 0 in every row below
    switch (row) {
    case 1:
    case 5: return g + m1 * (2.0f * D - d);
    case 3: {
        // The distance from the shape point to where the step began, in the cycle before. The
        // squares are the integrals of the two slopes measured from the peak.
        const float e = 1.0f + D - d;
        return g - (g + m2 * (e * e) - m1 * (D * D)) / d;
    }
    // The step spans the peak, so the falling part has length D and the rising part d - D. Both
    // pull the mean below g.
    case 4: return g + (m2 * (D * D) - m1 * ((D - d) * (D - d))) / d;
    default: return g - (g + m1 * (1.0f - d) * (2.0f * D + 1.0f - d)) / d;
    }
}

// note is assigned after initOscillator, which could otherwise overwrite it, and before
// setOscillator. Both pitch settings are 64, the centre value the plain test instrument uses too.
// A flags value of 1 makes the oscillator multiply into the buffer.
Oscillator makeOsc(float waveform, float flags, float shape, float level, float note) {
    Oscillator osc{};
    initOscillator(osc, 1);
    osc.note = note;
    const float q[6] = {waveform, flags, 64.0f, 64.0f, shape, level};
    setOscillator(osc, q, rates44k());
    return osc;
}

TEST(AuditOscillator, BoxFilteredWavesFollowTheirTablesBitForBit) {
    for (const bool pulse : {false, true}) {
        for (const float shape : {0.0f, 1.0f, 37.0f, 64.0f, 100.0f, 127.0f, 128.0f}) {
            for (const int shift : {20, 24, 27, 29, 30, 31}) {
                Oscillator osc = makeOsc(pulse ? 2.0f : 1.0f, 0.0f, shape, 100.0f, 60.0f);
                // Replaces the increment with the chosen power of two. A shift of 31 does not fit
                // a positive int32_t, so the reference reads the field back as unsigned: half a
                // cycle per sample, not a negative step.
                osc.increment = static_cast<int32_t>(1u << shift);
                osc.phase = 0x9E3779B9u;
                uint32_t phase = osc.phase;
                // The buffer starts at 0.25 instead of 0, so the check also shows that the wave is
                // added to what is there.
                std::vector<float> buf(128, 0.25f);
                renderOscillator(osc, buf.data(), nullptr, nullptr, 128);
                for (int i = 0; i < 128; ++i) {
                    const float e = 0.25f + referenceBoxed(osc, phase, pulse);
                    ASSERT_EQ(bitsOf(buf[i]), bitsOf(e)) << (pulse ? "pulse" : "triSaw") << " shape " << shape
                                                         << " shift " << shift << " i " << i;
                    phase += static_cast<uint32_t>(osc.increment);
                }
                EXPECT_EQ(osc.phase, phase);
            }
        }
    }
}

TEST(AuditOscillator, SineNoisePhaseModAndRingMatchTheirFormulas) {
    const float kPiF = 3.1415927410125732f;
    for (const float ring : {0.0f, 1.0f}) {
        // Sine.
        {
            Oscillator osc = makeOsc(3, ring, 0, 90, 67.3f);
            osc.phase = 0x12345678u;
            uint32_t phase = osc.phase;
            std::vector<float> buf = testSignal(128, 3u, 1.0f);
            const std::vector<float> before = buf;
            renderOscillator(osc, buf.data(), nullptr, nullptr, 128);
            for (int i = 0; i < 128; ++i) {
                uint32_t u = phase + 0x40000000u;
                // Folds the cycle so that the polynomial sees angles from -pi/2 to just under
                // pi/2. Phase 0 gives u = 2^30, f = 0.5 and y = 0; a quarter cycle folds to
                // 0x7FFFFFFF and lands just below pi/2, the peak. The shift by 8 leaves 23 bits,
                // which a float holds exactly.
                if (u >= 0x80000000u) u = 0xFFFFFFFFu - u;
                const float f = static_cast<float>(static_cast<int32_t>(u >> 8)) * 0x1p-23f;
                const float y = kPiF * (1.0f + f) - 4.71238899230957f;
                const float v = osc.level * sinePoly(y);
                const float e = ring != 0.0f ? v * before[i] : before[i] + v;
                ASSERT_EQ(bitsOf(buf[i]), bitsOf(e)) << "sine " << i;
                phase += static_cast<uint32_t>(osc.increment);
            }
        }
        // Noise (and its filter state across two ticks).
        {
            Oscillator osc = makeOsc(4, ring, 50, 80, 60.0f);
            // The seed is copied before rendering moves it on. Like low and band it stays outside
            // the tick loop, so the second tick must continue both the random sequence and the
            // filter.
            uint32_t seed = osc.noiseSeed;
            float low = 0.0f, band = 0.0f;
            for (int tick = 0; tick < 2; ++tick) {
                std::vector<float> buf = testSignal(128, 11u + static_cast<uint32_t>(tick), 1.0f);
                const std::vector<float> before = buf;
                renderOscillator(osc, buf.data(), nullptr, nullptr, 128);
                for (int i = 0; i < 128; ++i) {
                    seed = seed * 196314165u + 907633515u;
                    // Maps the random fraction from [0, 1) to [-1, 1). The detour through 1 +
                    // fraction is kept because it decides how the value is rounded.
                    const float r = 2.0f * (1.0f + phaseFraction(seed)) - 3.0f;
                    low = low + osc.noiseFreq * band;
                    const float high = r - osc.noiseDamping * band - low;
                    band = band + osc.noiseFreq * high;
                    const float v = osc.level * (osc.noiseDamping * (high + low) + band);
                    const float e = ring != 0.0f ? v * before[i] : before[i] + v;
                    ASSERT_EQ(bitsOf(buf[i]), bitsOf(e)) << "noise " << i;
                }
            }
        }
        // Phase modulation by the buffer.
        {
            Oscillator osc = makeOsc(5, ring, 0, 70, 48.0f);
            osc.phase = 0xCAFEBABEu;
            uint32_t phase = osc.phase;
            // The buffer is the modulator and the destination at once, so its input is kept in
            // before. A sample of 0.25 shifts the phase by half a cycle.
            std::vector<float> buf = testSignal(128, 21u, 0.7f);
            const std::vector<float> before = buf;
            renderOscillator(osc, buf.data(), nullptr, nullptr, 128);
            for (int i = 0; i < 128; ++i) {
                const float b = before[i];
                const float v =
                    osc.level * sine(6.2831854820251465f * (2.0f * b + 1.0f + phaseFraction(phase)));
                // Unlike the other waveforms, this one replaces the buffer when ring is off
                // instead of adding to it; with ring on it multiplies by the same sample that
                // modulated it.
                const float e = ring != 0.0f ? v * b : v;
                ASSERT_EQ(bitsOf(buf[i]), bitsOf(e)) << "phaseMod " << i;
                phase += static_cast<uint32_t>(osc.increment);
            }
        }
    }
}

}  // namespace
}  // namespace zorvi
