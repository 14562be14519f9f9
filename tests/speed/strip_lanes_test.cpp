// The channel strips' units side by side across strips must give every strip
// exactly what the unit gives it run alone, states included: unit counts that
// leave registers partly empty, units switched off among them, and runs that
// are not a multiple of four frames.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/effects/bass_shelf.h"
#include "audio/effects/compressor.h"
#include "audio/voice/math.h"
#include "audio/voice/shaper.h"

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
    for (int32_t unitCount = 1; unitCount <= 19; ++unitCount) {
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
            ASSERT_TRUE(sameBits(buffers[size_t(k)], expected[size_t(k)])) << unitCount << " / " << k;
            ASSERT_EQ(0, std::memcmp(&units[size_t(k)], &alone[size_t(k)], sizeof(BassShelf)))
                << unitCount << " / " << k;
        }
    }
}

// Every detector mode (off, peak and RMS, linked and per side) mixed, the
// RMS units most, with squares from earlier runs in their windows and
// settings that reach the gain reduction.
TEST(StripsSideBySide, CompressorsOfEveryModeMatchTheScalarRun) {
    Lcg rng{23};
    const int32_t frames = 131;
    for (int32_t unitCount = 1; unitCount <= 19; ++unitCount) {
        std::vector<Compressor> units(static_cast<size_t>(unitCount));
        std::vector<float> scratch(2 * frames);
        for (int32_t k = 0; k < unitCount; ++k) {
            Compressor& unit = units[size_t(k)];
            initCompressor(unit);
            const float detector = float(k % 5 == 4 ? (k % 3) : 2);  // RMS, or now and then off or peak
            const float q[kCompressorParamCount] = {detector,
                                                    float((k + unitCount) % 2),
                                                    float(rng.next() % 2),
                                                    float(rng.next() % 6),
                                                    float(rng.next() % 80),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129)};
            setCompressor(unit, q);
            std::vector<float> warm(2 * frames);
            for (int32_t run = 0; run < 1 + k % 3; ++run) {
                for (float& x : warm) x = rng.signal() * 4.0f;
                runCompressor(unit, warm.data(), frames, scratch.data());
            }
        }
        std::vector<std::vector<float>> buffers = signals(rng, unitCount, 2 * frames, 3.0f);
        std::vector<Compressor> alone = units;
        std::vector<std::vector<float>> expected = buffers;
        runCompressors(pointers(units).data(), pointers(buffers).data(), unitCount, frames, scratch.data());
        for (int32_t k = 0; k < unitCount; ++k) {
            runCompressor(alone[size_t(k)], expected[size_t(k)].data(), frames, scratch.data());
            ASSERT_TRUE(sameBits(buffers[size_t(k)], expected[size_t(k)])) << unitCount << " / " << k;
            ASSERT_EQ(0, std::memcmp(&units[size_t(k)], &alone[size_t(k)], sizeof(Compressor)))
                << unitCount << " / " << k;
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

}  // namespace
}  // namespace zorvi
