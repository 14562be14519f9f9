// The channel strips' units side by side across strips must give every strip
// exactly what the unit gives it run alone, states included: unit counts that
// leave registers partly empty, units switched off among them, and runs that
// are not a multiple of four frames. Likewise the master bus's units in one
// loop against the three runs one after another.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audio/effects/bass_shelf.h"
#include "audio/effects/channel_strip.h"
#include "audio/effects/compressor.h"
#include "audio/effects/master_chain.h"
#include "audio/effects/master_tone.h"
#include "audio/effects/mod_delay.h"
#include "audio/effects/reverb.h"
#include "audio/voice/dc_blocker.h"
#include "audio/voice/filter.h"
#include "audio/voice/math.h"
#include "audio/voice/shaper.h"
#include "audio/voice/wide_lanes.h"

namespace zorvi {
namespace {

struct Lcg {
    uint32_t state;
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
    float signal() { return float(int32_t(next())) * 4.6e-10f; }  // about -1..1
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::vector<std::vector<float>> signals(Lcg& rng, int32_t count, int32_t values, float scale) {
    std::vector<std::vector<float>> out(static_cast<size_t>(count),
                                        std::vector<float>(static_cast<size_t>(values)));
    for (auto& buffer : out) {
        for (float& x : buffer) x = rng.signal() * scale;
    }
    return out;
}

template <typename Unit>
std::vector<Unit*> pointers(std::vector<Unit>& units) {
    std::vector<Unit*> out;
    for (Unit& unit : units) out.push_back(&unit);
    return out;
}

std::vector<float*> pointers(std::vector<std::vector<float>>& buffers) {
    std::vector<float*> out;
    for (auto& buffer : buffers) out.push_back(buffer.data());
    return out;
}

TEST(StripsSideBySide, BassShelvesMatchTheScalarRun) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    Lcg rng{21};
    const int32_t frames = 131;
    for (int32_t run = 0; run < 2 * 19; ++run) {
        // Four lanes a register, then eight where the processor has them.
        const int32_t unitCount = 1 + run % 19;
        setWideLanes(run >= 19);
        std::vector<BassShelf> units(static_cast<size_t>(unitCount));
        for (int32_t k = 0; k < unitCount; ++k) {
            BassShelf& unit = units[size_t(k)];
            setBassShelf(unit, float(1 + rng.next() % 128), rates);
            std::vector<float> warm(2 * frames);
            for (float& x : warm) x = rng.signal();
            runBassShelf(unit, warm.data(), frames);
            // Some shelves switched off after a run: they keep their history.
            if (k % 4 == 2) setBassShelf(unit, 0.0f, rates);
        }
        std::vector<std::vector<float>> buffers = signals(rng, unitCount, 2 * frames, 1.0f);
        std::vector<BassShelf> alone = units;
        std::vector<std::vector<float>> expected = buffers;
        runBassShelves(pointers(units).data(), pointers(buffers).data(), unitCount, frames);
        for (int32_t k = 0; k < unitCount; ++k) {
            runBassShelf(alone[size_t(k)], expected[size_t(k)].data(), frames);
            ASSERT_TRUE(sameBits(buffers[size_t(k)], expected[size_t(k)]))
                << unitCount << " / " << k << (wideLanes() ? ", eight lanes" : "");
            ASSERT_EQ(0, std::memcmp(&units[size_t(k)], &alone[size_t(k)], sizeof(BassShelf)))
                << unitCount << " / " << k << (wideLanes() ? ", eight lanes" : "");
        }
    }
    setWideLanes(true);
}

// Lookahead in milliseconds: lines of 0, 4 or 9 frames in one run of four,
// otherwise 44 frames or more.
float lookahead(Lcg& rng, int32_t run, int32_t unit) {
    const float tenths = 0.1f * float(unit % 3);
    return run % 4 == 3 ? float(rng.next() % 6) + tenths : float(1 + rng.next() % 5) + tenths;
}

// Every detector mode (off, peak and RMS, linked and per side) mixed, one
// kind most, with squares from earlier runs in their windows and
// settings that reach the gain reduction; lookahead lines from none to a few
// hundred frames, shorter and longer than a register's eight frames, and
// line and window positions that wrap within the run.
TEST(StripsSideBySide, CompressorsOfEveryModeMatchTheScalarRun) {
    Lcg rng{23};
    for (int32_t run = 0; run < 8 * 19; ++run) {
        // Four lanes a register, then eight where the processor has them;
        // runs of eight-frame groups and a rest, and of a few frames; RMS
        // units most, then peak units most.
        const int32_t unitCount = 1 + run % 19;
        const int32_t frames = run % 38 < 19 ? 131 : 21;
        const float mostly = run % 76 < 38 ? 2.0f : 1.0f;
        setWideLanes(run >= 4 * 19);
        std::vector<Compressor> units(static_cast<size_t>(unitCount));
        for (int32_t k = 0; k < unitCount; ++k) {
            Compressor& unit = units[size_t(k)];
            initCompressor(unit);
            const float detector = k % 5 == 4 ? float(k % 3) : mostly;  // now and then another kind
            const float q[kCompressorParamCount] = {detector,
                                                    float((k + unitCount) % 2),
                                                    float(rng.next() % 2),
                                                    lookahead(rng, run, k),
                                                    float(rng.next() % 80),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129)};
            setCompressor(unit, q);
            std::vector<float> warm(2 * frames);
            for (int32_t run = 0; run < 1 + k % 3; ++run) {
                for (float& x : warm) x = rng.signal() * 4.0f;
                runCompressor(unit, warm.data(), frames);
            }
            // Now and then a line or a window a few frames before its end.
            if (k % 2 == 0)
                unit.delayIndex = unit.lookahead - int32_t(rng.next() % 12 % (unit.lookahead + 1));
            if (k % 3 != 2) unit.rmsIndex = kRmsWindow - 1 - (run + k) % 12;
        }
        std::vector<std::vector<float>> buffers = signals(rng, unitCount, 2 * frames, 3.0f);
        std::vector<Compressor> alone = units;
        std::vector<std::vector<float>> expected = buffers;
        runCompressors(pointers(units).data(), pointers(buffers).data(), unitCount, frames);
        for (int32_t k = 0; k < unitCount; ++k) {
            runCompressor(alone[size_t(k)], expected[size_t(k)].data(), frames);
            ASSERT_TRUE(sameBits(buffers[size_t(k)], expected[size_t(k)]))
                << unitCount << " / " << k << (wideLanes() ? ", eight lanes" : "");
            ASSERT_EQ(0, std::memcmp(&units[size_t(k)], &alone[size_t(k)], sizeof(Compressor)))
                << unitCount << " / " << k << (wideLanes() ? ", eight lanes" : "");
        }
    }
    setWideLanes(true);
}

// The reverb eight frames at a time against the plain run: runs of 1 to 882
// frames, so blocks meet every memory's wrap and leave rests, with the tail
// running out into silence; outputs added to a bus already holding signal,
// the whole record bit for bit after every run.
TEST(ReverbLanes, EightFramesAtATimeMatchThePlainRun) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    Lcg rng{31};
    for (const float time : {30.0f, 110.0f}) {
        auto wide = std::make_unique<Reverb>();
        clearReverb(*wide);
        const float q[kReverbParamCount] = {time, 70.0f, 20.0f, 100.0f};
        setReverb(*wide, q, rates);
        auto plain = std::make_unique<Reverb>(*wide);
        for (int32_t run = 0; run < 60; ++run) {
            const int32_t frames = run % 7 == 6 ? 882 : 1 + int32_t(rng.next() % 140);
            std::vector<float> input(static_cast<size_t>(frames));
            for (float& x : input) x = run < 40 ? rng.signal() : 0.0f;
            std::vector<float> bus(2 * static_cast<size_t>(frames));
            for (float& x : bus) x = rng.signal();
            std::vector<float> expected = bus;
            setWideLanes(true);
            runReverb(*wide, input.data(), bus.data(), frames);
            setWideLanes(false);
            runReverb(*plain, input.data(), expected.data(), frames);
            setWideLanes(true);
            ASSERT_TRUE(sameBits(bus, expected)) << time << " / " << run;
            ASSERT_EQ(0, std::memcmp(wide.get(), plain.get(), sizeof(Reverb))) << time << " / " << run;
        }
    }
}

// The master chain in one loop: every compressor mode and off, the tone with
// and without its low-pass, states warmed up by earlier runs; outputs and all
// three records bit for bit.
TEST(MasterChain, MatchesTheUnitsOneAfterAnother) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    Lcg rng{29};
    for (int32_t detector = 0; detector <= 2; ++detector) {
        for (int32_t perSide = 0; perSide <= 1; ++perSide) {
            for (const float lowPass : {127.0f, 90.0f}) {
                for (const int32_t frames : {1, 37, 882}) {
                    auto compressor = std::make_unique<Compressor>();
                    initCompressor(*compressor);
                    const float q[kCompressorParamCount] = {
                        float(detector), float(perSide), 1, 2.3f, 40, float(rng.next() % 129), 10, 60, 64};
                    setCompressor(*compressor, q);
                    MasterTone tone{};
                    const float t[kMasterToneParamCount] = {float(rng.next() % 40), lowPass};
                    setMasterTone(tone, t);
                    DcBlocker dc{};
                    clearDcBlocker(dc);
                    for (int32_t warm = 0; warm < 3; ++warm) {
                        std::vector<float> bus(2 * 882);
                        for (float& x : bus) x = rng.signal() * 2.0f + 0.3f;
                        runMasterChain(dc, tone, *compressor, bus.data(), 882, rates);
                    }
                    auto aloneCompressor = std::make_unique<Compressor>(*compressor);
                    MasterTone aloneTone = tone;
                    DcBlocker aloneDc = dc;
                    std::vector<float> bus(2 * static_cast<size_t>(frames));
                    for (float& x : bus) x = rng.signal() * 3.0f + 0.2f;
                    std::vector<float> expected = bus;
                    runMasterChain(dc, tone, *compressor, bus.data(), frames, rates);
                    runDcBlockerStereo(aloneDc, expected.data(), expected.data(), frames, rates);
                    runMasterTone(aloneTone, expected.data(), frames);
                    runCompressor(*aloneCompressor, expected.data(), frames);
                    const std::string where = std::to_string(detector) + " / " + std::to_string(perSide) +
                                              " / " + std::to_string(int(lowPass)) + " / " +
                                              std::to_string(frames);
                    ASSERT_TRUE(sameBits(bus, expected)) << where;
                    ASSERT_EQ(0, std::memcmp(compressor.get(), aloneCompressor.get(), sizeof(Compressor)))
                        << where;
                    ASSERT_EQ(0, std::memcmp(&tone, &aloneTone, sizeof tone)) << where;
                    ASSERT_EQ(0, std::memcmp(&dc, &aloneDc, sizeof dc)) << where;
                }
            }
        }
    }
}

// The soft clip runs eight or four values at a time and the rest one by one:
// every value must come out as the scalar curve gives it, on any bits (values
// near 1, where the curve takes its other branch, not-a-numbers, infinities),
// at every position of runs of several lengths.
TEST(StripsSideBySide, SoftClipMatchesTheScalarCurveOnAnyBits) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    Lcg rng{31};
    for (const float drive : {32.0f, 47.0f}) {
        Shaper shaper{};
        initShaper(shaper);
        const float q[kShaperParamCount] = {float(kShaperSoftClip), drive, 100.0f,
                                            drive == 32.0f ? 64.0f : 80.0f};
        setShaper(shaper, q, rates);
        for (const int32_t count : {1, 7, 8, 12, 13, 131, 882}) {
            std::vector<float> in(static_cast<size_t>(count)), out(in.size());
            for (float& v : in) {
                const uint32_t kind = rng.next() % 3;
                if (kind == 0) {
                    v = std::bit_cast<float>(rng.next());
                } else if (kind == 1) {
                    v = (1.0f + float(rng.next() % 4096) / 2048.0f) * ((rng.next() & 1) ? -1.0f : 1.0f);
                } else {
                    v = rng.signal() * 40.0f;
                }
            }
            runShaper(shaper, in.data(), out.data(), count);
            for (int32_t i = 0; i < count; ++i) {
                const float expected = arctan(in[size_t(i)] * shaper.drive + shaper.bias) * shaper.outLevel;
                ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(i)]), std::bit_cast<uint32_t>(expected))
                    << "count " << count << ", value " << i << ", bits "
                    << std::bit_cast<uint32_t>(in[size_t(i)]);
            }
        }
    }
}

// The hard clip and the crush run four values at a time and the rest one by
// one: every value as the scalar form gives it, on any bits (not-a-numbers,
// infinities, values beyond the rounding range, values at the clip), at every
// position of runs of several lengths, for settings that wrap the crush's
// product and that flip its bits.
TEST(StripsSideBySide, HardClipAndCrushMatchTheScalarFormOnAnyBits) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    Lcg rng{37};
    constexpr float kCrushUnit = 3.0517578125e-05f;
    struct Case {
        int32_t mode;
        float drive, paramA, paramB;
    };
    for (const Case& c :
         {Case{kShaperHardClip, 32.0f, 100.0f, 64.0f}, Case{kShaperHardClip, 90.0f, 128.0f, 20.0f},
          Case{kShaperCrush, 40.0f, 0.0f, 0.0f}, Case{kShaperCrush, 64.0f, 3.0f, 0.0f},
          Case{kShaperCrush, 128.0f, 128.0f, 127.0f}, Case{kShaperCrush, 20.0f, 77.0f, 5.0f}}) {
        Shaper shaper{};
        initShaper(shaper);
        const float q[kShaperParamCount] = {float(c.mode), c.drive, c.paramA, c.paramB};
        setShaper(shaper, q, rates);
        for (const int32_t count : {1, 3, 4, 7, 13, 131, 882}) {
            std::vector<float> in(static_cast<size_t>(count)), out(in.size());
            for (float& v : in) {
                const uint32_t kind = rng.next() % 4;
                if (kind == 0) {
                    v = std::bit_cast<float>(rng.next());
                } else if (kind == 1) {
                    v = float(int32_t(rng.next() % 64) - 32) / 16.0f;  // at and around the clip
                } else {
                    v = rng.signal() * (kind == 2 ? 2.0f : 1e-3f);
                }
            }
            runShaper(shaper, in.data(), out.data(), count);
            for (int32_t i = 0; i < count; ++i) {
                const float x = in[size_t(i)];
                float expected;
                if (c.mode == kShaperHardClip) {
                    float v = x * shaper.drive + shaper.bias;
                    v = v > 1.0f ? 1.0f : v;
                    v = v < -1.0f ? -1.0f : v;
                    expected = v * shaper.outLevel;
                } else {
                    int32_t k =
                        int32_t(uint32_t(roundToInt(x * shaper.crushScale)) * uint32_t(shaper.crushStep));
                    k = k < 32767 ? k : 32767;
                    k = k > -32767 ? k : -32767;
                    expected = float(k ^ shaper.crushMask) * kCrushUnit;
                }
                ASSERT_EQ(std::bit_cast<uint32_t>(out[size_t(i)]), std::bit_cast<uint32_t>(expected))
                    << "mode " << c.mode << ", count " << count << ", value " << i << ", bits "
                    << std::bit_cast<uint32_t>(x);
            }
        }
    }
}

// The strips' shaper filters of a batch: interleaved ladders and
// state-variable filters (and off ones) beside per-side filters, in one loop
// where they fit and apart where they do not (more than a register of a kind,
// no ladder): every filter as runFilter gives it alone, states included.
TEST(StripsSideBySide, ShaperFiltersBesideSidesMatchThePlainRun) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    Lcg rng{43};
    struct Case {
        int32_t ladders, svfs, offs, sides;
    };
    for (const Case& c :
         {Case{1, 0, 0, 0}, Case{1, 1, 0, 2}, Case{1, 1, 1, 4}, Case{2, 3, 0, 6}, Case{4, 4, 1, 8},
          Case{1, 2, 0, 9}, Case{5, 1, 0, 2}, Case{1, 5, 0, 2}, Case{0, 2, 0, 4}, Case{3, 0, 2, 1}}) {
        for (const int32_t frames : {1, 7, 130}) {
            const int32_t interleavedCount = c.ladders + c.svfs + c.offs;
            const int32_t count = interleavedCount + c.sides;
            std::vector<Filter> filters(static_cast<size_t>(count));
            for (int32_t f = 0; f < count; ++f) {
                Filter& filter = filters[size_t(f)];
                initFilter(filter);
                int32_t type = 1 + int32_t(rng.next() % 5);  // state-variable
                if (f < c.ladders) type = kFilterLadderLow + int32_t(rng.next() % 2);
                if (f >= c.ladders + c.svfs && f < interleavedCount)
                    type = 8;  // off, with ladder coefficients
                const float q[kFilterParamCount] = {float(type), float(rng.next() % 129),
                                                    float(rng.next() % 129)};
                setFilter(filter, q, rates);
                filter.stride = f < interleavedCount ? 1 : 2;
                // States from an earlier run.
                std::vector<float> warm(2 * 40);
                for (float& x : warm) x = rng.signal();
                runFilter(filter, warm.data(), warm.data(), f < interleavedCount ? 80 : 40);
            }
            // Interleaved filters on buffers of their own; per-side ones in
            // pairs on one buffer, the last alone if the count is odd.
            const int32_t sideBuffers = (c.sides + 1) / 2;
            std::vector<std::vector<float>> buffers =
                signals(rng, interleavedCount + sideBuffers, 2 * frames, 2.0f);
            std::vector<FilterJob> interleaved;
            std::vector<FilterJob> sides;
            for (int32_t f = 0; f < interleavedCount; ++f) {
                float* b = buffers[size_t(f)].data();
                interleaved.push_back({&filters[size_t(f)], b, b});
            }
            for (int32_t j = 0; j < c.sides; ++j) {
                float* b = buffers[size_t(interleavedCount + j / 2)].data() + j % 2;
                sides.push_back({&filters[size_t(interleavedCount + j)], b, b});
            }
            std::vector<Filter> alone = filters;
            std::vector<std::vector<float>> expected = buffers;
            runFiltersBesideSides(interleaved.data(), interleavedCount, sides.data(), c.sides, frames);
            for (int32_t f = 0; f < count; ++f) {
                const bool isSide = f >= interleavedCount;
                const int32_t j = f - interleavedCount;
                float* e = isSide ? expected[size_t(interleavedCount + j / 2)].data() + j % 2
                                  : expected[size_t(f)].data();
                runFilter(alone[size_t(f)], e, e, isSide ? frames : 2 * frames);
                ASSERT_EQ(0, std::memcmp(&filters[size_t(f)], &alone[size_t(f)], sizeof(Filter)))
                    << "filter " << f << ", case " << c.ladders << c.svfs << c.offs << c.sides << ", frames "
                    << frames;
            }
            for (size_t b = 0; b < buffers.size(); ++b) {
                ASSERT_TRUE(sameBits(buffers[b], expected[b]))
                    << "buffer " << b << ", case " << c.ladders << c.svfs << c.offs << c.sides << ", frames "
                    << frames;
            }
        }
    }
}

// The modulated delay one frame at a time, as its header describes it: the
// plain run that the four-frame form must reproduce. send: mono input, wet
// only, added to out; otherwise in place on a stereo buffer (in == out).
void plainModDelay(ModDelay& unit, const float* in, float* out, int32_t frames, bool send) {
    const uint32_t depth = static_cast<uint32_t>(unit.depth);
    const auto modulate = [depth](uint32_t p, int32_t& samples, float& weight) {
        const uint32_t t = (p & 0x80000000u) ? ~(p << 1) : p << 1;
        const uint64_t product = uint64_t(t) * depth;
        samples = int32_t(product >> 32);
        weight = 2.0f - std::bit_cast<float>(0x3F800000u | (uint32_t(product) >> 9));
    };
    const float dry = send ? 0.0f : unit.dryGain;
    for (int32_t n = 0; n < frames; ++n) {
        const float xL = (send ? in[n] : in[2 * n]) + kAntiDenormal;
        const float xR = (send ? in[n] : in[2 * n + 1]) + kAntiDenormal;
        const int32_t w = unit.writeIndex;
        int32_t samples;
        float weight;
        modulate(unit.phase + unit.rightPhaseOffset, samples, weight);
        const int32_t dr = unit.rightDelay + samples;
        const float ar = unit.right[(w - dr - 1) & unit.mask];
        const float sr = ar + weight * (unit.right[(w - dr) & unit.mask] - ar);
        unit.right[w] = xR + sr * unit.feedbackGain;
        const float outR = sr * unit.wetGain + xR * dry;
        modulate(unit.phase, samples, weight);
        const int32_t dl = unit.leftDelay + samples;
        const float al = unit.left[(w - dl) & unit.mask];
        const float sl = al + weight * (unit.left[(w - dl + 1) & unit.mask] - al);
        unit.left[w] = xL + sl * unit.feedbackGain;
        const float outL = sl * unit.wetGain + xL * dry;
        out[2 * n] = send ? out[2 * n] + outL : outL;
        out[2 * n + 1] = send ? out[2 * n + 1] + outR : outR;
        unit.phase += unit.phaseStep;
        unit.writeIndex = (w + 1) & unit.mask;
    }
}

// The delays run four frames at a time where no read of a group reaches the
// group's own writes: base delays at and around that limit, delays that with
// the modulation reach round the whole memory, both memory lengths, write
// positions just before the wrap, and runs that are not a multiple of four.
// Outputs, memories, write index and phase must all match the plain run.
TEST(StripsSideBySide, ModDelaysMatchThePlainRun) {
    struct Case {
        int32_t mask, leftDelay, rightDelay, depth;
        uint32_t phaseStep, rightPhaseOffset;
        float feedback, wet;
    };
    const Case cases[] = {
        {2047, 160, 224, 240, 2000000u, 0x40000000u, 0.09f, 0.4f},  // a chorus
        {2047, 5, 4, 0, 0u, 0u, 0.9f, 1.0f},                        // the shortest four-frame delays
        {2047, 4, 4, 0, 123457u, 0x80000000u, -0.7f, -0.5f},        // left one short: frame by frame
        {2047, 5, 3, 0, 987654321u, 0u, 0.5f, 0.5f},                // right one short
        {2047, 9, 8, 0, 0u, 0u, 0.9f, 1.0f},                        // the shortest eight-frame delays
        {2047, 8, 8, 0, 123457u, 0x80000000u, -0.7f, -0.5f},        // left one short: four at a time
        {2047, 9, 7, 0, 987654321u, 0u, 0.5f, 0.5f},                // right one short
        {2047, 9, 8, 3, 1500000000u, 0x30000000u, 0.8f, 0.6f},      // modulated just above them
        {2047, 0, 1, 9, 777777777u, 5u, 0.8f, 0.3f},
        {2047, 1024, 1023, 1023, 2000000000u, 0xC0000000u, 0.99f, 1.0f},  // reaching round the memory
        {2047, 2040, 200, 20, 400000000u, 0x10000000u, 0.6f, -1.0f},      // round onto the newest frames
        {2047, 200, 2036, 20, 400000000u, 0x10000000u, 0.6f, -1.0f},
        {32767, 31744, 31000, 1023, 61685u, 0x40000000u, 0.7f, 0.8f},  // the master's memory
    };
    Lcg rng{41};
    // Four frames at a time, then eight where the processor has them.
    for (const int32_t run : {0, 1, 2, 3}) {
        const bool send = run % 2 == 1;
        setWideLanes(run >= 2);
        for (const Case& c : cases) {
            const size_t length = size_t(c.mask) + 1;
            std::vector<float> memories[2][2];
            for (auto& pair : memories) {
                pair[0] = signals(rng, 1, int32_t(length), 0.5f)[0];
                pair[1] = signals(rng, 1, int32_t(length), 0.5f)[0];
            }
            ModDelay units[2] = {};
            for (int32_t u = 0; u < 2; ++u) {
                ModDelay& unit = units[u];
                // Both units start from the same memories and settings.
                memories[u][0] = memories[0][0];
                memories[u][1] = memories[0][1];
                setModDelayMemory(unit, memories[u][0].data(), memories[u][1].data(), int32_t(length));
                unit.writeIndex = c.mask - 6;  // the first run's groups write across the wrap
                unit.phase = 0x7FFFFF00u;
                unit.leftDelay = c.leftDelay;
                unit.rightDelay = c.rightDelay;
                unit.depth = c.depth;
                unit.phaseStep = c.phaseStep;
                unit.rightPhaseOffset = c.rightPhaseOffset;
                unit.feedbackGain = c.feedback;
                unit.wetGain = c.wet;
                unit.dryGain = 1.0f - std::abs(c.wet);
            }
            for (const int32_t frames : {13, 1, 3, 4, 7, 13, 131, 882}) {
                const std::vector<float> in = signals(rng, 1, send ? frames : 2 * frames, 0.7f)[0];
                std::vector<float> expected = send ? signals(rng, 1, 2 * frames, 0.1f)[0] : in;
                std::vector<float> got = expected;
                plainModDelay(units[0], send ? in.data() : expected.data(), expected.data(), frames, send);
                if (send) {
                    runModDelaySend(units[1], in.data(), got.data(), frames);
                } else {
                    runModDelayInsert(units[1], got.data(), frames);
                }
                const auto where = [&] {
                    return ::testing::Message() << "case " << (&c - cases) << ", send " << send << ", frames "
                                                << frames << (wideLanes() ? ", eight lanes" : "");
                };
                ASSERT_TRUE(sameBits(got, expected)) << where();
                ASSERT_TRUE(sameBits(memories[1][0], memories[0][0])) << where();
                ASSERT_TRUE(sameBits(memories[1][1], memories[0][1])) << where();
                ASSERT_EQ(units[1].writeIndex, units[0].writeIndex) << where();
                ASSERT_EQ(units[1].phase, units[0].phase) << where();
            }
        }
    }
    setWideLanes(true);
}

// Whole strips in a batch against each strip's units one after another, as
// the chain's description orders them: batches with and without an
// interleaved ladder shaper (the filters' one loop over the frames), every
// shaper mode, the delay on either side of the shaper or off, ticks of a few
// frames and of whole ones; buffers, records and delay memories bit for bit
// after every tick.
TEST(StripsSideBySide, WholeStripsMatchTheirUnitsOneAfterAnother) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    Lcg rng{71};
    struct Case {
        std::vector<int32_t> modes;  // shaper mode of each strip
    };
    const std::vector<Case> cases = {
        {{1, 4, 7, 10, 13, 1, 4, 7}},  // the dense song's first batch
        {{10, 13, 1}},
        {{7, 10, 13, 1}},
        {{10}},
        {{11, 0, 2, 3, 5, 15, 12, 14, 9, 6, 8, 1, 4, 7, 13, 10}},
        {{4, 1, 7, 13}},               // no ladder: the units over the whole tick
        {{10, 10, 10, 10, 10, 1, 2}},  // more ladders than the loop takes
    };
    for (const Case& c : cases) {
        for (const bool wide : {false, true}) {
            setWideLanes(wide);
            const int32_t count = int32_t(c.modes.size());
            auto strips = std::make_unique<ChannelStrip[]>(size_t(count));
            auto alone = std::make_unique<ChannelStrip[]>(size_t(count));
            std::vector<float> memory(size_t(2 * count * kChannelDelayLength), 0.0f);
            std::vector<float> aloneMemory = memory;
            for (int32_t k = 0; k < count; ++k) {
                float* m = memory.data() + 2 * k * kChannelDelayLength;
                setModDelayMemory(strips[size_t(k)].modDelay, m, m + kChannelDelayLength,
                                  kChannelDelayLength);
                initChannelStrip(strips[size_t(k)]);
                float p[kChannelParamCount] = {};
                p[kChannelDryLevel] = 100;
                p[kChannelDelayFirst] = float(rng.next() % 2);
                p[kChannelBassBoost] = float(rng.next() % 129);
                const float shaper[kShaperParamCount] = {float(c.modes[size_t(k)]), float(rng.next() % 80),
                                                         float(rng.next() % 129), float(rng.next() % 129)};
                const float mix = k % 5 == 3 ? 64.0f : float(70 + rng.next() % 50);  // now and then off
                const float delay[kModDelayParamCount] = {mix,
                                                          float(rng.next() % 129),
                                                          float(1 + rng.next() % 128),
                                                          float(1 + rng.next() % 128),
                                                          float(rng.next() % 129),
                                                          float(rng.next() % 129),
                                                          float(rng.next() % 129)};
                const float compressor[kCompressorParamCount] = {
                    float(k % 3), float(rng.next() % 2), 1, 5, 60, 80, 20, 40, 64};
                std::memcpy(p + kChannelShaper, shaper, sizeof shaper);
                std::memcpy(p + kChannelModDelay, delay, sizeof delay);
                std::memcpy(p + kChannelCompressor, compressor, sizeof compressor);
                setChannelStrip(strips[size_t(k)], p, rates);
                alone[size_t(k)] = strips[size_t(k)];
                float* a = aloneMemory.data() + 2 * k * kChannelDelayLength;
                alone[size_t(k)].modDelay.left = a;
                alone[size_t(k)].modDelay.right = a + kChannelDelayLength;
            }
            std::vector<ChannelStrip*> stripPointers;
            for (int32_t k = 0; k < count; ++k) stripPointers.push_back(&strips[size_t(k)]);
            for (const int32_t frames : {130, 7, 256, 8, 1, 9, 280}) {
                std::vector<std::vector<float>> buffers = signals(rng, count, 2 * frames, 1.5f);
                std::vector<std::vector<float>> expected = buffers;
                runChannelStrips(stripPointers.data(), pointers(buffers).data(), count, frames, rates);
                for (int32_t k = 0; k < count; ++k) {
                    ChannelStrip& s = alone[size_t(k)];
                    float* b = expected[size_t(k)].data();
                    runDcBlockerStereo(s.inputDcBlocker, b, b, frames, rates);
                    runCompressor(s.compressor, b, frames);
                    runBassShelf(s.bassShelf, b, frames);
                    if (s.delayFirst != 0) runModDelayInsert(s.modDelay, b, frames);
                    runShaperStereo(s.shaper, b, b, frames);
                    runDcBlockerStereo(s.shaperDcBlocker, b, b, frames, rates);
                    if (s.delayFirst == 0) runModDelayInsert(s.modDelay, b, frames);
                    recoverChannelStrip(s, b, frames);
                    const std::string where = "strip " + std::to_string(k) + " of " + std::to_string(count) +
                                              ", frames " + std::to_string(frames) +
                                              (wide ? ", eight lanes" : "");
                    ASSERT_TRUE(sameBits(buffers[size_t(k)], expected[size_t(k)])) << where;
                    ChannelStrip same = s;
                    same.modDelay.left = strips[size_t(k)].modDelay.left;
                    same.modDelay.right = strips[size_t(k)].modDelay.right;
                    ASSERT_EQ(0, std::memcmp(&same, &strips[size_t(k)], sizeof(ChannelStrip))) << where;
                }
                ASSERT_TRUE(sameBits(memory, aloneMemory));
            }
        }
    }
    setWideLanes(true);
}

}  // namespace
}  // namespace zorvi
