#include "audio/voice/oscillator.h"
#include "unit_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zorvi {
namespace {

struct OscParams {
    float waveform = 1.0f;
    float flags = 0.0f;
    float coarse = 64.0f;
    float fine = 64.0f;
    float shape = 64.0f;
    float level = 128.0f;
};

RateConstants rates44100() {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    return rates;
}

Oscillator makeOscillator(const OscParams& p, float note, int32_t index = 0) {
    const RateConstants rates = rates44100();
    Oscillator osc{};
    initOscillator(osc, index);
    osc.note = note;
    const float q[kOscillatorParamCount] = {p.waveform, p.flags, p.coarse, p.fine, p.shape, p.level};
    setOscillator(osc, q, rates);
    return osc;
}

// Renders `frames` samples in ticks of 128 onto a zeroed buffer.
std::vector<float> render(Oscillator& osc, int32_t frames) {
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    for (int32_t at = 0; at < frames; at += 128) {
        renderOscillator(osc, out.data() + at, nullptr, nullptr, std::min(128, frames - at));
    }
    return out;
}

// Frequency from the rising zero crossings (linearly interpolated) of a
// signal with one rising crossing per period.
double measureFrequency(const std::vector<float>& s) {
    double first = -1.0, last = -1.0;
    int32_t crossings = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? 44100.0 * crossings / (last - first) : 0.0;
}

TEST(Oscillator, PitchOfNotesAndDetune) {
    struct Case {
        float waveform;
        float shape;
        float note;
        float coarse;
        float fine;
        double hz;
    };
    const double f60 = 261.6255798339844 / 2.0;
    const Case cases[] = {
        {3.0f, 64.0f, 69.0f, 64.0f, 64.0f, 220.0},
        {1.0f, 64.0f, 69.0f, 64.0f, 64.0f, 220.0},
        {1.0f, 0.0f, 69.0f, 64.0f, 64.0f, 220.0},
        {2.0f, 64.0f, 69.0f, 64.0f, 64.0f, 220.0},
        {3.0f, 64.0f, 60.0f, 64.0f, 64.0f, f60},
        {1.0f, 64.0f, 60.0f, 64.0f, 64.0f, f60},
        {2.0f, 32.0f, 60.0f, 64.0f, 64.0f, f60},
        {3.0f, 64.0f, 60.0f, 76.0f, 64.0f, 2.0 * f60},                       // coarse +12
        {2.0f, 64.0f, 60.0f, 57.0f, 64.0f, f60 * std::pow(2.0, -7.0 / 12)},  // coarse -7
        {1.0f, 64.0f, 60.0f, 64.0f, 128.0f, f60 * std::pow(2.0, 0.5 / 12)},  // fine +1/2 semitone
        {3.0f, 64.0f, 60.0f, 65.0f, 0.0f, f60 * std::pow(2.0, 0.5 / 12)},    // +1 - 1/2
    };
    for (const Case c : cases) {
        Oscillator osc = makeOscillator(
            {.waveform = c.waveform, .coarse = c.coarse, .fine = c.fine, .shape = c.shape}, c.note);
        const double hz = measureFrequency(render(osc, 44100));
        EXPECT_NEAR(hz, c.hz, c.hz * 2e-4) << "waveform " << c.waveform << " note " << c.note;
    }
}

TEST(Oscillator, TriSawShapes) {
    // Low pitch: the box filter barely smooths, so the wave is close to the
    // ideal cycle.
    const int32_t period = 44100 / 55;
    Oscillator saw = makeOscillator({.waveform = 1.0f, .shape = 0.0f, .level = 64.0f}, 45.0f);
    const std::vector<float> s = render(saw, period);
    // Sample 0 averages the step that ended the previous cycle (near -g);
    // from there the saw falls from +g.
    EXPECT_NEAR(s[0], -0.5f, 0.01f);
    EXPECT_NEAR(s[1], 0.5f, 0.01f);
    EXPECT_NEAR(s[period / 2], 0.0f, 0.01f);
    int32_t rising = 0;
    for (int32_t i = 2; i < period - 2; ++i) {
        if (s[static_cast<size_t>(i)] > s[static_cast<size_t>(i - 1)]) ++rising;
    }
    EXPECT_EQ(rising, 0);  // a falling saw

    Oscillator tri = makeOscillator({.waveform = 1.0f, .shape = 64.0f}, 45.0f);
    const std::vector<float> t = render(tri, 4 * period);
    // Peak at half the cycle, troughs at its ends; symmetric.
    const double cycle = 44100.0 / (261.6255798339844 / 2.0 * std::pow(2.0, -15.0 / 12));
    float lo = 1.0f, hi = -1.0f;
    for (const float v : t) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_NEAR(hi, 1.0f, 0.01f);
    EXPECT_NEAR(lo, -1.0f, 0.01f);
    EXPECT_NEAR(t[static_cast<size_t>(cycle / 4)], 0.0f, 0.01f);
    EXPECT_NEAR(t[static_cast<size_t>(cycle / 2)], 1.0f, 0.01f);
    EXPECT_NEAR(t[static_cast<size_t>(3 * cycle / 4)], 0.0f, 0.01f);
}

TEST(Oscillator, PulseSixtyFourIsASquareHighFirst) {
    Oscillator osc = makeOscillator({.waveform = 2.0f, .shape = 64.0f, .level = 32.0f}, 45.0f);
    const double cycle = 44100.0 / (261.6255798339844 / 2.0 * std::pow(2.0, -15.0 / 12));
    const std::vector<float> s = render(osc, static_cast<int32_t>(cycle));
    int32_t high = 0, low = 0;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        const double at = static_cast<double>(i) / cycle;
        if (s[i] == 0.25f) {
            ++high;
            EXPECT_LT(at, 0.5 + 1e-3) << i;
        } else if (s[i] == -0.25f) {
            ++low;
            EXPECT_GT(at, 0.5) << i;
        }
    }
    // All but the two transition samples are exactly +g or -g.
    EXPECT_NEAR(high, cycle / 2, 3);
    EXPECT_NEAR(low, cycle / 2, 3);
}

// Exact average of the ideal cycle over [phi - d, phi], in double.
double idealAverage(int32_t waveform, double g, double w, double phi, double d) {
    // Antiderivative over one cycle, extended periodically.
    auto primitive = [&](double x) {
        const double n = std::floor(x);
        const double f = x - n;
        double value, perCycle;
        if (waveform == 2) {
            perCycle = g * w - g * (1.0 - w);
            value = f < w ? g * f : g * w - g * (f - w);
        } else {
            perCycle = 0.0;
            const double m1 = w > 0.0 ? 2.0 * g / w : 0.0;
            const double m2 = -2.0 * g / (1.0 - w);
            if (f < w) {
                value = -g * f + 0.5 * m1 * f * f;
            } else {
                const double rise = -g * w + 0.5 * m1 * w * w;
                const double x2 = f - w;
                value = rise + g * x2 + 0.5 * m2 * x2 * x2;
            }
        }
        return n * perCycle + value;
    };
    return (primitive(phi) - primitive(phi - d)) / d;
}

TEST(Oscillator, BoxFilteredWavesAverageTheIdealCycle) {
    // Steps from notes with an odd start phase, and exact power-of-two steps
    // from phase 0 whose wraps land exactly on 0 (2^31 is the top step).
    struct Step {
        float note;
        uint32_t increment;
        uint32_t startPhase;
    };
    const Step steps[] = {
        {40.0f, 0, 0x12345678u},  {90.0f, 0, 0x12345678u},  {117.0f, 0, 0x12345678u},
        {128.0f, 0, 0x12345678u}, {140.0f, 0, 0x12345678u}, {150.0f, 0, 0u},
        {60.0f, 1u << 26, 0u},    {60.0f, 1u << 30, 0u},    {60.0f, 1u << 31, 0u},
    };
    const float shapes[] = {0.0f, 1.0f, 37.0f, 64.0f, 100.0f, 127.0f, 128.0f};
    for (const float waveform : {1.0f, 2.0f}) {
        for (const float shape : shapes) {
            for (const Step step : steps) {
                Oscillator osc =
                    makeOscillator({.waveform = waveform, .shape = shape, .level = 64.0f}, step.note);
                if (step.increment != 0) {
                    osc.increment = static_cast<int32_t>(step.increment);
                }
                osc.phase = step.startPhase;
                const double d = (static_cast<uint32_t>(osc.increment) >> 9) * 0x1p-23;
                const double w = (osc.shapePoint >> 9) * 0x1p-23;
                uint32_t phase = osc.phase;
                const std::vector<float> s = render(osc, 512);
                double worst = 0.0;
                for (const float v : s) {
                    const double phi = (phase >> 9) * 0x1p-23;
                    worst = std::max(
                        worst, std::fabs(v - idealAverage(static_cast<int32_t>(waveform), 0.5, w, phi, d)));
                    phase += static_cast<uint32_t>(osc.increment);
                }
                // Float cancellation in the transition rows grows like 1/d.
                EXPECT_LT(worst, 2e-5 / d + 1e-5) << "waveform " << waveform << " shape " << shape << " note "
                                                  << step.note << " step " << d;
            }
        }
    }
}

// Recorded outputs of the box-filtered waves in the situations of their
// tables: shapes from a falling saw to an almost rising one (and the pulse
// widths they give), steps from slow to half a cycle per sample, added to a
// buffer that holds 0.25.
TEST(Oscillator, BoxFilteredWavesReproduceTheirRecordedOutputs) {
    struct Case {
        float waveform, shape;
        int shift;                     // the step is 2^shift
        std::array<float, 4> figures;  // samples 0, 1, 64 and 127
    };
    const Case cases[] = {
        {1, 0, 24, {0x1.19154p-4f, 0x1.00154p-4f, -0x1.49babp-2f, 0x1.b642a8p-1f}},
        {1, 37, 24, {0x1.400778p-2f, 0x1.373cecp-2f, -0x1.e5376p-3f, 0x1.339abp-4f}},
        {1, 127, 24, {0x1.c17dacp-2f, 0x1.c7ca44p-2f, 0x1.aa51fcp-1f, -0x1.6b1b88p-2f}},
        {1, 0, 30, {0x1.0b255p-2f, -0x1.09b56p-3f, 0x1.0b255p-2f, 0x1.4d92a8p-1f}},
        {1, 37, 30, {0x1.2a79e4p-1f, 0x1.1284ep-5f, 0x1.2a79e4p-1f, 0x1.600eb4p-1f}},
        {1, 64, 30, {0x1.abb07ep-1f, 0x1.164aa4p-2f, 0x1.abb07ep-1f, 0x1.d36ab8p-3f}},
        {1, 127, 30, {0x1.f621ap-3f, 0x1.471b8ep-1f, 0x1.f621ap-3f, -0x1.302afp-3f}},
        {1, 37, 31, {0x1.45444cp-1f, -0x1.15113p-3f, 0x1.45444cp-1f, -0x1.15113p-3f}},
        {2, 0, 24, {-0x1.1p-1f, -0x1.1p-1f, -0x1.1p-1f, -0x1.1p-1f}},
        {2, 37, 24, {-0x1.1p-1f, -0x1.1p-1f, -0x1.1p-1f, 0x1.08p+0f}},
        {2, 127, 24, {0x1.08p+0f, 0x1.08p+0f, 0x1.08p+0f, 0x1.08p+0f}},
        {2, 0, 30, {-0x1.1p-1f, -0x1.1p-1f, -0x1.1p-1f, -0x1.1p-1f}},
        {2, 37, 30, {-0x1.1p-1f, -0x1.1p-1f, -0x1.1p-1f, 0x1.134aa4p-1f}},
        {2, 64, 30, {0x1.2c9548p-2f, -0x1.1p-1f, 0x1.2c9548p-2f, 0x1.08p+0f}},
        {2, 127, 30, {0x1.08p+0f, 0x1.08p+0f, 0x1.08p+0f, 0x1.08p+0f}},
        {2, 37, 31, {0x1.a55p-9f, -0x1.4c9548p-3f, 0x1.a55p-9f, -0x1.4c9548p-3f}},
    };
    for (const Case& c : cases) {
        Oscillator osc =
            makeOscillator({.waveform = c.waveform, .shape = c.shape, .level = 100.0f}, 60.0f, 1);
        osc.increment = int32_t(1u << c.shift);
        osc.phase = 0x9E3779B9u;
        std::vector<float> buf(128, 0.25f);
        renderOscillator(osc, buf.data(), nullptr, nullptr, 128);
        const std::vector<float> got = valuesAt(buf, {0, 1, 64, 127});
        EXPECT_TRUE(sameBits(got, c.figures)) << "waveform " << c.waveform << " shape " << c.shape
                                              << " step 2^" << c.shift << ": " << hexFloats(got);
        EXPECT_EQ(osc.phase, 0x9E3779B9u + 128u * (1u << c.shift));
    }
}

// Recorded outputs of the sine, the phase modulation and the filtered noise
// (on its second tick), each adding to or ring-modulating a test signal.
TEST(Oscillator, SinePhaseModAndNoiseReproduceTheirRecordedOutputs) {
    struct Case {
        float waveform, flags, shape, level, note;
        uint32_t phase, signalSeed;
        float signalScale;
        std::array<float, 4> figures;  // samples 0, 1, 64 and 127 of the last tick
    };
    const Case cases[] = {
        {3,
         0,
         0,
         90,
         67.3f,
         0x12345678u,
         3u,
         1.0f,
         {0x1.8e799ep-1f, -0x1.2764dcp-1f, 0x1.6d607p+0f, -0x1.7f2ba8p-2f}},
        {3,
         1,
         0,
         90,
         67.3f,
         0x12345678u,
         3u,
         1.0f,
         {0x1.273626p-3f, -0x1.2808bp-2f, 0x1.eab7a4p-2f, -0x1.a02a64p-4f}},
        {5,
         0,
         0,
         70,
         48.0f,
         0xCAFEBABEu,
         21u,
         0.7f,
         {0x1.466016p-4f, 0x1.05bc5p-1f, -0x1.040ff8p-1f, 0x1.0f25d4p-1f}},
        {5,
         1,
         0,
         70,
         48.0f,
         0xCAFEBABEu,
         21u,
         0.7f,
         {0x1.be563ap-6f, 0x1.0cbbd6p-3f, -0x1.a0fcf4p-3f, -0x1.76d35ap-3f}},
        {4, 0, 50, 80, 60.0f, 0u, 11u, 1.0f, {0x1.8f5254p-1f, 0x1.171032p+0f, 0x1.619e2ep-1f, 0x1.068dp-9f}},
        {4,
         1,
         50,
         80,
         60.0f,
         0u,
         11u,
         1.0f,
         {0x1.264dd4p-3f, 0x1.0ba25ep-2f, -0x1.d4160ep-6f, -0x1.91c46ap-6f}},
    };
    for (const Case& c : cases) {
        Oscillator osc = makeOscillator(
            {.waveform = c.waveform, .flags = c.flags, .shape = c.shape, .level = c.level}, c.note, 1);
        osc.phase = c.phase;
        std::vector<float> buf;
        for (uint32_t tick = 0; tick < (c.waveform == 4 ? 2u : 1u); ++tick) {
            buf = testSignal(128, c.signalSeed + tick, c.signalScale);
            renderOscillator(osc, buf.data(), nullptr, nullptr, 128);
        }
        const std::vector<float> got = valuesAt(buf, {0, 1, 64, 127});
        EXPECT_TRUE(sameBits(got, c.figures))
            << "waveform " << c.waveform << " flags " << c.flags << ": " << hexFloats(got);
    }
}

// Fraction of the signal's energy that lies away from the harmonics of f0
// (after a Hann window), i.e. aliased energy, counted below maxHz.
double aliasedShare(const std::vector<float>& s, double f0, double maxHz) {
    const size_t n = s.size();
    std::vector<double> cosTable(n), sinTable(n);
    for (size_t i = 0; i < n; ++i) {
        cosTable[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        sinTable[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    }
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        x[i] = s[i] * (0.5 - 0.5 * cosTable[i]);
    }
    const double binHz = 44100.0 / static_cast<double>(n);
    double total = 0.0, aliased = 0.0;
    for (size_t k = 1; k < n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const size_t j = (i * k) % n;
            re += x[i] * cosTable[j];
            im -= x[i] * sinTable[j];
        }
        const double energy = re * re + im * im;
        total += energy;
        const double harmonic = static_cast<double>(k) * binHz / f0;
        if (std::fabs(harmonic - std::round(harmonic)) * f0 > 4.0 * binHz &&
            static_cast<double>(k) * binHz < maxHz) {
            aliased += energy;
        }
    }
    return aliased / total;
}

TEST(Oscillator, BandLimitedSawAliasesFarLessThanANaiveSaw) {
    const float note = 112.0f;  // about 2637 Hz
    Oscillator osc = makeOscillator({.waveform = 1.0f, .shape = 0.0f, .level = 64.0f}, note);
    const uint32_t increment = static_cast<uint32_t>(osc.increment);
    const double f0 = increment * 44100.0 / 4294967296.0;
    const std::vector<float> limited = render(osc, 2048);
    std::vector<float> naive(limited.size());
    uint32_t phase = 0;
    for (float& v : naive) {
        v = 0.5f - static_cast<float>(phase * 0x1p-32);
        phase += increment;
    }
    // The box filter removes most of the aliases overall, and nearly all of
    // those that fold down into the low, most audible range.
    const double limitedShare = aliasedShare(limited, f0, 22050.0);
    const double naiveShare = aliasedShare(naive, f0, 22050.0);
    EXPECT_LT(limitedShare, naiveShare / 5.0) << limitedShare << " vs " << naiveShare;
    const double limitedLow = aliasedShare(limited, f0, 5000.0);
    const double naiveLow = aliasedShare(naive, f0, 5000.0);
    EXPECT_LT(limitedLow, naiveLow / 50.0) << limitedLow << " vs " << naiveLow;
}

TEST(Oscillator, OffAndWaveformNumbersWrap) {
    Oscillator off = makeOscillator({.waveform = 8.0f}, 60.0f);
    off.phase = 1234;
    std::vector<float> buf(128, 0.25f);
    renderOscillator(off, buf.data(), nullptr, nullptr, 128);
    for (const float v : buf) EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(off.phase, 1234u);

    Oscillator nine = makeOscillator({.waveform = 9.0f}, 60.0f);
    Oscillator one = makeOscillator({.waveform = 1.0f}, 60.0f);
    EXPECT_EQ(render(nine, 300), render(one, 300));
    EXPECT_EQ(nine.phase, one.phase);
}

TEST(Oscillator, RingModulationAndPhaseModulationAsFirstOscillator) {
    // Multiplying the zeroed buffer leaves silence.
    for (const float waveform : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
        Oscillator ring = makeOscillator({.waveform = waveform, .flags = 1.0f}, 60.0f);
        for (const float v : render(ring, 256)) EXPECT_EQ(v, 0.0f) << waveform;
    }
    // With nothing before it, phase modulation is a plain sine of its phase.
    Oscillator pm = makeOscillator({.waveform = 5.0f, .level = 64.0f}, 60.0f);
    uint32_t phase = 0;
    const uint32_t increment = static_cast<uint32_t>(pm.increment);
    for (const float v : render(pm, 1000)) {
        EXPECT_NEAR(v, 0.5 * std::sin(2.0 * M_PI * (phase >> 9) * 0x1p-23), 2e-4);
        phase += increment;
    }
    // Over a buffer it replaces, and with the ring flag multiplies.
    Oscillator over = makeOscillator({.waveform = 5.0f}, 60.0f);
    std::vector<float> buf(128, 0.125f);
    renderOscillator(over, buf.data(), nullptr, nullptr, 128);
    EXPECT_NEAR(buf[0], std::sin(2.0 * M_PI * 1.25), 2e-4);
    Oscillator ringOver = makeOscillator({.waveform = 5.0f, .flags = 1.0f}, 60.0f);
    std::vector<float> ringBuf(128, 0.125f);
    renderOscillator(ringOver, ringBuf.data(), nullptr, nullptr, 128);
    EXPECT_EQ(ringBuf[0], buf[0] * 0.125f);
}

TEST(Oscillator, AuxInputsReadTheirBus) {
    std::vector<float> bus1(256), bus2(256);
    for (size_t i = 0; i < 256; ++i) {
        bus1[i] = 0.001f * static_cast<float>(i);
        bus2[i] = -0.002f * static_cast<float>(i);
    }
    for (const float waveform : {6.0f, 7.0f}) {
        const std::vector<float>& bus = waveform == 6.0f ? bus1 : bus2;
        Oscillator osc = makeOscillator({.waveform = waveform, .level = 64.0f}, 60.0f);
        std::vector<float> buf(128, 3.0f);
        renderOscillator(osc, buf.data(), bus1.data(), bus2.data(), 128);
        Oscillator ring = makeOscillator({.waveform = waveform, .flags = 1.0f, .level = 64.0f}, 60.0f);
        std::vector<float> ringBuf(128, 3.0f);
        renderOscillator(ring, ringBuf.data(), bus1.data(), bus2.data(), 128);
        for (size_t i = 0; i < 128; ++i) {
            const float v = (bus[2 * i] + bus[2 * i + 1]) * 0.5f * 0.6000000238418579f;
            EXPECT_EQ(buf[i], v);
            EXPECT_EQ(ringBuf[i], v * 3.0f);
        }
        EXPECT_EQ(osc.phase, 0u);
    }
}

TEST(Oscillator, ShapeAndNoiseSettings) {
    const Oscillator full = makeOscillator({.shape = 128.0f}, 60.0f);
    EXPECT_EQ(full.shapePoint, 0u);
    EXPECT_EQ(full.noiseDamping, 0.0f);
    EXPECT_EQ(makeOscillator({.shape = 0.0f}, 60.0f).shapePoint, 0u);
    EXPECT_EQ(makeOscillator({.shape = 64.0f}, 60.0f).shapePoint, 0x80000000u);
    EXPECT_EQ(makeOscillator({.shape = 32.0f}, 60.0f).noiseDamping, 0.5f);
    // The damping takes the correctly rounded root at every shape, modulated
    // ones between the steps too.
    for (int32_t k = 0; k <= 128 * 64; ++k) {
        const float shape = float(k) / 64.0f;
        ASSERT_EQ(makeOscillator({.shape = shape}, 60.0f).noiseDamping, 1.0f - exactSqrt(shape / 128.0f))
            << shape;
    }
    EXPECT_EQ(makeOscillator({.coarse = 0.0f, .fine = 64.0f}, 60.0f).noiseFreq, 0x1p-10f);
    EXPECT_EQ(makeOscillator({}, 60.0f).noiseFreq, 0x1p-5f);
    EXPECT_EQ(makeOscillator({}, 60.0f).increment, 12740060);
}

TEST(Oscillator, NoiseSeedsPerSlotAndRepeatable) {
    const uint32_t seeds[] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};
    std::vector<float> first[3];
    for (int32_t index = 0; index < 3; ++index) {
        Oscillator osc = makeOscillator({.waveform = 4.0f, .shape = 20.0f}, 60.0f, index);
        EXPECT_EQ(osc.noiseSeed, seeds[index]);
        first[index] = render(osc, 512);
        for (const float v : first[index]) ASSERT_TRUE(std::isfinite(v));
        EXPECT_EQ(osc.phase, 0u);  // noise does not advance the phase
        initOscillator(osc, index);
        EXPECT_EQ(render(osc, 512), first[index]);
    }
    EXPECT_NE(first[0], first[1]);
    EXPECT_NE(first[1], first[2]);
}

TEST(Oscillator, NoiseShapes) {
    // Shape 0 (damping 1) passes the white noise nearly unchanged (plus F
    // times the high-pass part): from the first values of the three slots'
    // generators, r (1 + 2^-5) g.
    const float firstWhite[] = {0.34869837760925293f, 0.9060604572296143f, -0.9551153182983398f};
    for (int32_t index = 0; index < 3; ++index) {
        Oscillator osc = makeOscillator({.waveform = 4.0f, .shape = 0.0f, .level = 64.0f}, 60.0f, index);
        const std::vector<float> s = render(osc, 4096);
        EXPECT_NEAR(s[0], 0.5f * firstWhite[index] * 1.03125f, 1e-6f) << index;
        double power = 0.0;
        for (const float v : s) power += static_cast<double>(v) * v;
        EXPECT_NEAR(power / 4096.0, 0.25 / 3.0, 0.01);  // about uniform in [-g, g)
    }
    // Shape 32 (damping 1/2): the first values of the filtered noise.
    Oscillator mid = makeOscillator({.waveform = 4.0f, .shape = 32.0f, .level = 64.0f}, 60.0f);
    const std::vector<float> m = render(mid, 4);
    const double expected[] = {0.09262300655245781, 0.07983801396403578, -0.15873116805828502,
                               0.20625853632308677};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(m[i], expected[i], 1e-6) << i;
    }
    // Shape 128 (no damping) rings at F = 2^-5 at detune 0: about 219 Hz.
    Oscillator ring = makeOscillator({.waveform = 4.0f, .shape = 128.0f, .level = 1.0f}, 60.0f);
    const double hz = measureFrequency(render(ring, 44100));
    EXPECT_NEAR(hz, 44100.0 / 32.0 / (2.0 * M_PI), 10.0);
}

TEST(Oscillator, IncrementLimits) {
    // At the top the phase advances half a cycle per sample.
    Oscillator high = makeOscillator({.waveform = 2.0f, .coarse = 127.0f}, 127.0f);
    EXPECT_EQ(static_cast<uint32_t>(high.increment), 0x80000000u);
    for (const float v : render(high, 256)) ASSERT_TRUE(std::isfinite(v));

    // Far below any note the step vanishes at 23 bits; the output stays finite.
    for (const float waveform : {1.0f, 2.0f}) {
        for (const float shape : {0.0f, 0.0001f, 64.0f}) {
            Oscillator low = makeOscillator({.waveform = waveform, .coarse = 0.0f, .shape = shape}, -60.0f);
            EXPECT_LT(static_cast<uint32_t>(low.increment), 1u << 9);
            low.phase = 0xffffff00u;  // crosses the cycle end within the tick
            for (const float v : render(low, 256)) ASSERT_TRUE(std::isfinite(v)) << waveform << " " << shape;
        }
    }
}

}  // namespace
}  // namespace zorvi
