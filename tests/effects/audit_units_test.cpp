// Bit-exact checks of the effect units against plain one-sample-at-a-time
// transcriptions of their formulas, plus a few read positions and running
// sums that are easy to get one sample or one offset wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/effects/bass_shelf.h"
#include "unit_support.h"
#include "audio/effects/compressor.h"
#include "audio/effects/mod_delay.h"
#include "audio/effects/reverb.h"
#include "audio/voice/math.h"

namespace zorvi {
namespace {

// Frames handed to a unit in one call. Stereo buffers hold 2 * kTick interleaved floats, a mono
// send input kTick.
constexpr int32_t kTick = 128;

// ---- modulated delay ----

struct Delay {
    // The vectors own the memory the unit is given, so they have to live as long as it does.
    explicit Delay(int32_t length) : left(length), right(length) {
        setModDelayMemory(unit, left.data(), right.data(), length);
        clearModDelay(unit);
    }
    void set(const float (&p)[kModDelayParamCount]) { setModDelay(unit, p, rates44k()); }
    std::vector<float> left, right;
    ModDelay unit{};
};

// With no base delay and no modulation a read lands on the slot about to be
// written, which holds the sample of mask + 1 frames ago: the right line
// (which reads slot w - D) then delays by the whole memory, the left line
// (slot w - D + 1) by one sample less.
TEST(AuditModDelay, ZeroDelayReadsTheWholeMemoryBack) {
    Delay d(kChannelDelayLength);
    d.set({128, 64, 0, 0, 0, 0, 64});  // fully wet, no feedback, no delay, no depth
    ASSERT_EQ(d.unit.leftDelay, 0);
    ASSERT_EQ(d.unit.depth, 0);
    const int32_t frames = 2 * kChannelDelayLength + 8;
    std::vector<float> buf(2 * frames, 0.0f);
    // An impulse on both sides at frame 0. Fully wet, it can only come out once a read reaches the
    // slot it was written to.
    buf[0] = 1.0f;
    buf[1] = 1.0f;
    for (int32_t s = 0; s < frames; s += kTick) {
        runModDelayInsert(d.unit, buf.data() + 2 * s, std::min(kTick, frames - s));
    }
    // Returns the first frame where the given side (0 left, 1 right) exceeds 0.5, or -1 if none
    // does, which no expected delay can equal.
    auto firstLoud = [&buf, frames](int side) {
        for (int32_t n = 0; n < frames; ++n) {
            if (buf[2 * n + side] > 0.5f) return n;
        }
        return -1;
    };
    EXPECT_EQ(firstLoud(1), kChannelDelayLength);
    EXPECT_EQ(firstLoud(0), kChannelDelayLength - 1);
}

// The reference keeps its own lines, write position and LFO phase, all starting at zero like the
// cleared unit. Gains, delays and depth are read from the unit, so the comparison covers the
// processing and not how the settings are converted.
struct DelayRef {
    std::vector<float> left, right;
    int32_t w = 0;
    uint32_t phase = 0;
};

// Runs one stereo frame. Each side reads its line before writing slot w, so a delay of 0 finds the
// oldest sample there and not the one just arriving. The callers add the anti-denormal offset to
// the inputs, so it enters both the line and the dry part.
void referenceDelayFrame(const ModDelay& u, DelayRef& r, float xL, float xR, float dry, float& outL,
                         float& outR) {
    const int32_t mask = u.mask;
    // Turns a 32-bit phase into a triangle and scales it by the depth. The doubled phase is
    // inverted in the second half turn, so t climbs to its top at 0x80000000 and falls back. The
    // product has whole samples in its high word and the fraction in its low word: phase
    // 0x40000000 gives t = 0x80000000, and a depth of 100 then yields m = 50 with fraction 0.
    auto modulation = [&u](uint32_t p, int32_t& m, float& weight) {
        uint32_t t = p << 1;
        if (p & 0x80000000u) t = ~t;
        const uint64_t prod = static_cast<uint64_t>(t) * static_cast<uint32_t>(u.depth);
        m = static_cast<int32_t>(prod >> 32);
        const float f = static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(prod) >> 9)) * 0x1p-23f;
        // This is 1 - f. The fraction was cut to 23 bits, so 1 + f fits a float in [1, 2) without
        // rounding.
        weight = 2.0f - (1.0f + f);
    };
    int32_t m;
    float wt;
    modulation(r.phase + u.rightPhaseOffset, m, wt);
    int32_t D = u.rightDelay + m;
    // a is the older neighbour and b the newer; weight 1 takes b alone. With D = 10 and a fraction
    // of 0.25 the weight is 0.75, which reads 10.25 samples back. The mask wraps negative indices,
    // which requires a power-of-two length.
    float a = r.right[(r.w - D - 1) & mask], b = r.right[(r.w - D) & mask];
    float s = a + wt * (b - a);
    r.right[r.w] = xR + s * u.feedbackGain;
    outR = s * u.wetGain + xR * dry;
    modulation(r.phase, m, wt);
    D = u.leftDelay + m;
    // The left side reads one slot newer than the right for the same D; see the zero-delay test
    // above.
    a = r.left[(r.w - D) & mask];
    b = r.left[(r.w - D + 1) & mask];
    s = a + wt * (b - a);
    r.left[r.w] = xL + s * u.feedbackGain;
    outL = s * u.wetGain + xL * dry;
    // Unsigned overflow is the wrap from one LFO cycle to the next.
    r.phase += u.phaseStep;
    r.w = (r.w + 1) & mask;
}

TEST(AuditModDelay, InsertAndSendMatchTheFormulasBitForBit) {
    const float settings[][kModDelayParamCount] = {
        {100, 90, 20, 30, 100, 127, 96},  // chorus-like, deep modulation, feedback
        {10, 20, 5, 3, 128, 64, 0},       // inverted wet, inverted feedback, fast LFO
    };
    for (const auto& p : settings) {
        for (const int32_t length : {kChannelDelayLength, kMasterDelayLength}) {
            for (const bool send : {false, true}) {
                Delay d(length);
                d.set(p);
                DelayRef r{std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f)};
                const int32_t frames = 6 * kTick;
                const std::vector<float> in = testSignal(2 * frames, length + send, 0.9f);
                std::vector<float> buf = in;
                std::vector<float> out = testSignal(2 * frames, 77u, 0.1f);
                // The send adds to what is already in its output, so that buffer starts with a
                // signal of its own and the expected values start from it. The insert overwrites
                // its input.
                std::vector<float> expected = send ? out : in;
                for (int32_t n = 0; n < frames; ++n) {
                    float oL, oR;
                    if (send) {
                        // A send takes one mono sample for both sides and returns only the wet
                        // part, hence the dry gain of 0.
                        const float x = in[n] + kAntiDenormal;
                        referenceDelayFrame(d.unit, r, x, x, 0.0f, oL, oR);
                        expected[2 * n] += oL;
                        expected[2 * n + 1] += oR;
                    } else {
                        referenceDelayFrame(d.unit, r, in[2 * n] + kAntiDenormal,
                                            in[2 * n + 1] + kAntiDenormal, d.unit.dryGain, oL, oR);
                        expected[2 * n] = oL;
                        expected[2 * n + 1] = oR;
                    }
                }
                for (int32_t s = 0; s < frames; s += kTick) {
                    if (send) {
                        runModDelaySend(d.unit, in.data() + s, out.data() + 2 * s, kTick);
                    } else {
                        runModDelayInsert(d.unit, buf.data() + 2 * s, kTick);
                    }
                }
                const std::vector<float>& got = send ? out : buf;
                for (int32_t i = 0; i < 2 * frames; ++i) {
                    ASSERT_EQ(bitsOf(got[i]), bitsOf(expected[i]))
                        << "length " << length << (send ? " send" : " insert") << " value " << i;
                }
                // The final phase and write position must agree too, since a slip in either on the
                // last frame would not yet show in the output.
                EXPECT_EQ(d.unit.phase, r.phase);
                EXPECT_EQ(d.unit.writeIndex, r.w);
            }
        }
    }
}

// ---- compressor ----

struct CompressorRef {
    float gain[2] = {1.0f, 1.0f};
    float peak[2] = {0.0f, 0.0f};
    float sum[2] = {0.0f, 0.0f};
    int32_t rmsIndex = 0;
    int32_t delayIndex = 0;
    std::vector<float> history = std::vector<float>(kSquareHistoryLength, 0.0f);
    std::vector<float> line = std::vector<float>(2 * kLookaheadFrames, 0.0f);
};

// The factor is 1 / sqrt(8192) as a float, 8192 being the RMS window: a constant 0.5 sums to 2048,
// whose root times the factor is 0.5 again. Rounding in the running sum can leave it slightly
// below zero, and the clamp keeps the root from becoming NaN.
float rmsValue(float sum) { return exactSqrt(sum < 0.0f ? 0.0f : sum) * 0.011048543266952038f; }

// Works in two passes: first the envelope of the whole block, then delay and gain for each side.
// The envelope has to be complete first, because the second pass overwrites buf and the linked
// detectors need both original sides.
void referenceCompressorTick(const Compressor& u, CompressorRef& r, float* buf, int32_t n) {
    std::vector<float> env(2 * static_cast<size_t>(n));
    // The held peak halves in about 3466 samples. As the offset is added at each step, silence
    // makes it settle near 2^-18 / 0.0002, about 0.019, and not at zero.
    const float decay = 0.9998000264167786f;
    for (int32_t i = 0; i < n; ++i) {
        const float l = buf[2 * i], rt = buf[2 * i + 1];
        // Bit 0 of the mode selects RMS over peak, bit 1 a detector per side over one shared by
        // both.
        switch (u.mode & 3) {
        case 0: {
            const float mid = (l + rt) * 0.5f;
            const float dec = r.peak[0] * decay + kAntiDenormal;
            r.peak[0] = std::fabs(mid) > dec ? std::fabs(mid) : dec;
            env[2 * i] = env[2 * i + 1] = r.peak[0] * u.inputGain;
            break;
        }
        case 1: {
            // Here the offset is added before squaring, so it is part of the stored square and
            // leaves the sum again one window later. The per-side RMS case below adds it to the
            // sum itself.
            const float m = (l + rt) * 0.5f + kAntiDenormal;
            r.sum[0] = r.sum[0] - r.history[r.rmsIndex] + m * m;
            r.history[r.rmsIndex] = m * m;
            env[2 * i] = env[2 * i + 1] = rmsValue(r.sum[0]) * u.inputGain;
            r.rmsIndex = (r.rmsIndex + 1) % kRmsWindow;
            break;
        }
        case 2:
            for (int s = 0; s < 2; ++s) {
                const float x = std::fabs(buf[2 * i + s]);
                const float dec = r.peak[s] * decay + kAntiDenormal;
                r.peak[s] = x > dec ? x : dec;
                env[2 * i + s] = r.peak[s] * u.inputGain;
            }
            break;
        default:
            for (int s = 0; s < 2; ++s) {
                const float x = buf[2 * i + s];
                // The order of these additions is part of the formula: regrouping them would
                // change the rounding and so the bits.
                r.sum[s] = r.sum[s] - r.history[2 * r.rmsIndex + s] + kAntiDenormal + x * x;
                r.history[2 * r.rmsIndex + s] = x * x;
                env[2 * i + s] = rmsValue(r.sum[s]) * u.inputGain;
            }
            r.rmsIndex = (r.rmsIndex + 1) % kRmsWindow;
            break;
        }
    }
    int32_t index = 0;
    for (int s = 0; s < 2; ++s) {
        // Both sides start from the same position and advance equally, so the index left by the
        // second is right for both.
        index = r.delayIndex;
        for (int32_t i = 0; i < n; ++i) {
            const float x = buf[2 * i + s];
            // The slot is read before it is overwritten, and the index runs from 0 to lookahead
            // inclusive, so the delay is lookahead + 1 samples: 89 for a lookahead of 88. The gain
            // thus starts to move before the peak that caused it comes out.
            const float dly = r.line[2 * index + s];
            r.line[2 * index + s] = x * u.inputGain;
            index = index + 1;
            if (index > u.lookahead) index = 0;
            const float e = env[2 * i + s];
            // Envelopes below 1 are left alone. Above it, e = 3 with a ratio of 0.5 gives 1 / (1 +
            // 2 * 0.5) = 0.5. A ratio of 0 would never reduce the gain, and 1 would give 1 / e,
            // holding the level at 1.
            const float target = e < 1.0f ? 1.0f : 1.0f / (1.0f + (e - 1.0f) * u.ratio);
            // A falling gain moves at the attack rate, a rising one at the release rate.
            const float coef = target < r.gain[s] ? u.attack : u.release;
            r.gain[s] = r.gain[s] + (target - r.gain[s]) * coef;
            buf[2 * i + s] = dly * u.outputGain * r.gain[s];
        }
    }
    r.delayIndex = index;
}

TEST(AuditCompressor, EveryDetectorMatchesTheFormulasBitForBit) {
    for (const float detector : {1.0f, 2.0f}) {
        for (const float perChannel : {0.0f, 1.0f}) {
            auto unit = std::make_unique<Compressor>();
            std::memset(unit.get(), 0, sizeof(Compressor));
            initCompressor(*unit);
            const float params[kCompressorParamCount] = {detector, perChannel, 1, 2, 40, 100, 10, 30, 70};
            setCompressor(*unit, params);
            ASSERT_EQ(unit->lookahead, 88);
            CompressorRef r;
            // The unit starts in mode 2 with previous mode 0: a first mode of
            // 0 changes nothing, so its gains rise from 0 at the release rate.
            if (unit->mode == 0) r.gain[0] = r.gain[1] = 0.0f;
            std::vector<float> scratch(2 * kTick);
            // 80 ticks are 10240 frames, more than the 8192 of the RMS window, so old squares also
            // get subtracted. The level changes every ten ticks, which exercises both attack and
            // release.
            for (int tick = 0; tick < 80; ++tick) {
                // Loud and quiet passages, sides of different level.
                std::vector<float> buf = testSignal(2 * kTick, 300u + tick, (tick / 10) % 2 ? 0.9f : 0.01f);
                // With the right side at half level, swapped sides or a linked detector in place
                // of a per-side one would show.
                for (int32_t i = 0; i < kTick; ++i) buf[2 * i + 1] *= 0.5f;
                std::vector<float> expected = buf;
                referenceCompressorTick(*unit, r, expected.data(), kTick);
                runCompressor(*unit, buf.data(), kTick, scratch.data());
                for (int32_t i = 0; i < 2 * kTick; ++i) {
                    ASSERT_EQ(bitsOf(buf[i]), bitsOf(expected[i]))
                        << "mode " << unit->mode << " tick " << tick << " value " << i;
                }
            }
            EXPECT_EQ(unit->delayIndex, r.delayIndex);
            EXPECT_EQ(unit->rmsIndex, r.rmsIndex);
        }
    }
}

// In the per-side RMS mode the offset goes into the running sums, never into
// the stored squares: on silence each sum grows by the offset every sample.
TEST(AuditCompressor, PerSideRmsSumsCreepByTheOffset) {
    auto unit = std::make_unique<Compressor>();
    std::memset(unit.get(), 0, sizeof(Compressor));
    initCompressor(*unit);
    const float params[kCompressorParamCount] = {2, 1, 0, 0, 64, 64, 20, 64, 64};
    setCompressor(*unit, params);
    ASSERT_EQ(unit->mode, 3);
    std::vector<float> scratch(2 * kTick);
    float sum = 0.0f;
    const int ticks = 3 * kRmsWindow / kTick;  // well past one window
    for (int t = 0; t < ticks; ++t) {
        std::vector<float> silence(2 * kTick, 0.0f);
        runCompressor(*unit, silence.data(), kTick, scratch.data());
        // Repeats the detector's expression for a zero input, with the old and new squares both 0.
        for (int i = 0; i < kTick; ++i) sum = sum - 0.0f + kAntiDenormal + 0.0f;
    }
    EXPECT_EQ(bitsOf(unit->leftRmsSum), bitsOf(sum));
    EXPECT_EQ(bitsOf(unit->rightRmsSum), bitsOf(sum));
    // Three windows of offsets add up to 0.09375. Had the offset gone into the stored squares, the
    // sum would have stopped growing after one window, at 0.03125.
    EXPECT_GT(unit->leftRmsSum, 0.09f);  // 24576 samples of 2^-18
}

// ---- reverb ----

TEST(AuditReverb, NetworkMatchesTheFormulasBitForBit) {
    auto unit = std::make_unique<Reverb>();
    clearReverb(*unit);
    const float params[kReverbParamCount] = {100, 90, 20, 100};
    setReverb(*unit, params, rates44k());
    const float combBase[4] = {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f,
                               0.9509331583976746f};
    const float allPassBase[2] = {0.9942600727081299f, 0.9980447292327881f};
    // A time of 63 gives t = 1 and the base gains themselves. A time of 127 gives t = 0.5 and an
    // exponent of 0.25, which brings the gains closer to 1 and makes the tail longer.
    const float t = 64.0f / (params[kReverbTime] + 1.0f);
    const float x = t * t * 1.0f;
    // The gains are checked on their own first, because the network below then uses the unit's
    // values.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(bitsOf(unit->combGain[k]), bitsOf(power(combBase[k], x)));
    for (int j = 0; j < 2; ++j) ASSERT_EQ(bitsOf(unit->allPassGain[j]), bitsOf(power(allPassBase[j], x)));

    std::vector<std::vector<float>> mem;
    // Each side has six memories in a row, four combs and then two all-passes: comb 2 of the right
    // side is 6 + 2 = 8, its second all-pass 11. Each wraps at its own length, so each needs its
    // own position.
    for (int32_t m = 0; m < kReverbMemoryCount; ++m) mem.emplace_back(kReverbLengths[m], 0.0f);
    int32_t pos[kReverbMemoryCount] = {};
    float comb[8] = {}, hp[2] = {};
    // Runs one sample through one side: four combs in parallel, two all-passes in series, then a
    // high-pass. Odd combs take the input with its sign flipped.
    auto side = [&](int s, float in) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const int32_t m = 6 * s + k;
            const float v = (k % 2 == 0) ? mem[m][pos[m]] * unit->combGain[k] + in
                                         : mem[m][pos[m]] * unit->combGain[k] - in;
            float& st = comb[4 * s + k];
            // The damping low-pass sits inside the feedback loop: its state is both the comb's
            // output and what goes back into memory.
            st = st + unit->damping * (v - st);
            mem[m][pos[m]] = st;
            if (++pos[m] == kReverbLengths[m]) pos[m] = 0;
            // The first comb is assigned, not added to 0, since 0 + -0 is +0 and would lose the
            // sign bit.
            sum = k == 0 ? st : sum + st;
        }
        for (int j = 0; j < 2; ++j) {
            const int32_t m = 6 * s + 4 + j;
            const float d = mem[m][pos[m]];
            const float w = sum + d * unit->allPassGain[j];
            mem[m][pos[m]] = w;
            sum = d - w * unit->allPassGain[j];
            if (++pos[m] == kReverbLengths[m]) pos[m] = 0;
        }
        // The high-pass is the signal minus a one-pole low-pass of it, updated before the
        // subtraction.
        hp[s] = hp[s] + unit->highPass * (sum - hp[s]);
        return sum - hp[s];
    };
    for (int tick = 0; tick < 40; ++tick) {
        // Input stops after 20 ticks, so the second half checks the decaying tail, fed only by the
        // offset.
        const std::vector<float> input = testSignal(kTick, 500u + tick, tick < 20 ? 0.5f : 0.0f);
        std::vector<float> out = testSignal(2 * kTick, 600u + tick, 0.1f);
        std::vector<float> expected = out;
        for (int32_t n = 0; n < kTick; ++n) {
            const float in = input[n] * unit->inputGain + kAntiDenormal;
            expected[2 * n] += side(0, in);
            expected[2 * n + 1] += side(1, in);
        }
        runReverb(*unit, input.data(), out.data(), kTick);
        for (int32_t i = 0; i < 2 * kTick; ++i) {
            ASSERT_EQ(bitsOf(out[i]), bitsOf(expected[i])) << "tick " << tick << " value " << i;
        }
    }
}

// ---- bass shelf ----

TEST(AuditBassShelf, BiquadMatchesTheFormulasBitForBit) {
    const RateConstants rates = rates44k();
    for (const float boost : {0.6f, 64.0f, 100.3f, 128.0f}) {
        BassShelf unit{};
        setBassShelf(unit, boost, rates);
        // Boost 64 gives A = sqrt(2), 128 gives A = 2.
        const float A = exp2(boost / 128.0f);
        const float cs = rates.shelfCos;
        // The difference under the root equals 2A (for A = 2, 5 - 1 = 4), but the long form rounds
        // differently and has to stay.
        const float k = exactSqrt((A * A + 1.0f) - (A - 1.0f) * (A - 1.0f)) * rates.shelfSin;
        const float a0 = (A + 1.0f) + (A - 1.0f) * cs + k;
        // Normalised by a0, in the order a1, a2, b0, b1, b2.
        const float c[5] = {
            -2.0f * ((A - 1.0f) + (A + 1.0f) * cs) / a0, ((A + 1.0f) + (A - 1.0f) * cs - k) / a0,
            A * ((A + 1.0f) - (A - 1.0f) * cs + k) / a0, 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cs) / a0,
            A * ((A + 1.0f) - (A - 1.0f) * cs - k) / a0,
        };
        ASSERT_EQ(bitsOf(unit.a1), bitsOf(c[0]));
        ASSERT_EQ(bitsOf(unit.a2), bitsOf(c[1]));
        ASSERT_EQ(bitsOf(unit.b0), bitsOf(c[2]));
        ASSERT_EQ(bitsOf(unit.b1), bitsOf(c[3]));
        ASSERT_EQ(bitsOf(unit.b2), bitsOf(c[4]));
        // Declared outside the tick loop, so the filter state has to carry over from one block to
        // the next.
        float hist[2][4] = {};  // x1, x2, y1, y2 per side
        for (int tick = 0; tick < 3; ++tick) {
            std::vector<float> buf = testSignal(2 * kTick, 900u + tick, 0.8f);
            std::vector<float> expected = buf;
            for (int s = 0; s < 2; ++s) {
                float* h = hist[s];
                for (int32_t n = 0; n < kTick; ++n) {
                    const float xp = expected[2 * n + s] + kAntiDenormal;
                    // The grouping, b0 term first and then one bracket per delay, fixes the
                    // rounding.
                    const float y = c[2] * xp + (c[3] * h[0] - c[0] * h[2]) + (c[4] * h[1] - c[1] * h[3]);
                    // The older values move first; the other way round, both slots would hold the
                    // newest sample.
                    h[1] = h[0];
                    h[0] = xp;
                    h[3] = h[2];
                    h[2] = y;
                    expected[2 * n + s] = y;
                }
            }
            runBassShelf(unit, buf.data(), kTick);
            for (int32_t i = 0; i < 2 * kTick; ++i) {
                ASSERT_EQ(bitsOf(buf[i]), bitsOf(expected[i])) << "boost " << boost << " value " << i;
            }
        }
    }
}

}  // namespace
}  // namespace zorvi
