// The side-by-side forms of the units must give every lane exactly what the
// scalar form gives it alone: every filter type, lane counts that leave
// registers partly empty, both strides, in place and between buffers, and
// the oscillators of every waveform, the phase-modulation oscillator on any
// float bits, the voices' chains, mix and ticks, the compressors, the strips' shapers and the recovery's
// scan for values beyond the state bound.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/effects/compressor.h"
#include "audio/voice/dc_blocker.h"
#include "audio/voice/filter.h"
#include "audio/voice/lanes.h"
#include "audio/voice/math.h"
#include "audio/voice/oscillator.h"
#include "audio/voice/shaper.h"
#include "audio/voice/voice.h"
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

// A filter of the given type with coefficients from random settings and a
// state left by an earlier run.
Filter warmFilter(int32_t type, Lcg& rng, const RateConstants& rates) {
    Filter f{};
    initFilter(f);
    const float q[3] = {float(type), float(rng.next() % 129), float(rng.next() % 129)};
    setFilter(f, q, rates);
    std::vector<float> warm(64);
    for (float& x : warm) x = rng.signal();
    runFilter(f, warm.data(), warm.data(), 64);
    return f;
}

// Runs check with the four-lane forms and then, where the processor has
// them, with the eight-lane ones.
template <typename Check>
void inEveryLaneWidth(Check&& check) {
    const bool available = wideLanes();
    for (const bool wide : {false, true}) {
        if (wide && !available) break;
        setWideLanes(wide);
        SCOPED_TRACE(wide ? "eight lanes" : "four lanes");
        check();
    }
    setWideLanes(available);
}

// inEveryLaneWidth, the eight-lane pass run twice: the sines' double steps
// in pairs of 256-bit registers, then (where the processor has AVX-512) in
// one 512-bit register.
template <typename Check>
void inEverySineForm(Check&& check) {
    inEveryLaneWidth([&] {
        setWideDoubleSteps(false);
        check();
        if (!wideLanes()) return;
        setWideDoubleSteps(true);
        SCOPED_TRACE("512-bit double steps");
        check();
    });
    setWideDoubleSteps(true);
}

TEST(SideBySide, FiltersMatchTheScalarRunForEveryTypeAndLaneCount) {
    inEveryLaneWidth([] {
        RateConstants rates{};
        setSampleRate(rates, 44100);
        Lcg rng{7};
        const int32_t count = 131;  // not a multiple of four
        // Up to 21 jobs one by one, then batches that fill the widest loop
        // (thirteen registers) and spill into more loops.
        std::vector<int32_t> jobCounts;
        for (int32_t jobs = 1; jobs <= 21; ++jobs) jobCounts.push_back(jobs);
        for (const int32_t jobs : {40, 71, 104, 127}) jobCounts.push_back(jobs);
        for (const int32_t jobs : jobCounts) {
            for (int32_t variant = 0; variant < 3; ++variant) {
                std::vector<Filter> lanes, alone;
                std::vector<std::vector<float>> inputs, laneOut, aloneOut;
                const int32_t stride = variant == 2 ? 2 : 1;
                for (int32_t j = 0; j < jobs; ++j) {
                    // Mixed families and outputs; types 8..13 render as 0..5.
                    const int32_t type = int32_t((j * 5 + variant * 3 + jobs) % 14);
                    Filter f = warmFilter(type, rng, rates);
                    f.stride = stride;
                    lanes.push_back(f);
                    alone.push_back(f);
                    std::vector<float> in(size_t(count * stride));
                    for (float& x : in) x = rng.signal();
                    inputs.push_back(in);
                }
                laneOut = inputs;
                aloneOut = inputs;
                std::vector<FilterJob> batch;
                for (int32_t j = 0; j < jobs; ++j) {
                    const bool inPlace = variant != 1;
                    float* out = laneOut[size_t(j)].data();
                    const float* in = inPlace ? out : inputs[size_t(j)].data();
                    if (!inPlace) std::fill(laneOut[size_t(j)].begin(), laneOut[size_t(j)].end(), 0.0f);
                    batch.push_back(FilterJob{&lanes[size_t(j)], in, out});
                }
                runFilters(batch.data(), jobs, count);
                for (int32_t j = 0; j < jobs; ++j) {
                    const bool inPlace = variant != 1;
                    float* out = aloneOut[size_t(j)].data();
                    if (!inPlace) std::fill(aloneOut[size_t(j)].begin(), aloneOut[size_t(j)].end(), 0.0f);
                    runFilter(alone[size_t(j)], inPlace ? out : inputs[size_t(j)].data(), out, count);
                    ASSERT_TRUE(sameBits(laneOut[size_t(j)], aloneOut[size_t(j)]))
                        << jobs << " jobs, variant " << variant << ", job " << j;
                    ASSERT_EQ(0, std::memcmp(&lanes[size_t(j)], &alone[size_t(j)], sizeof(Filter)))
                        << "state of job " << j;
                }
            }
        }
    });
}

// Jobs with a second and a third filter in series (the voices' serial
// routings, the shaper's filter after them): pairs of state-variable filters
// chained in the lanes, other series run one after the other, a third filter
// with or without a second, mixed with single jobs; job counts beyond one
// loop's registers. Ladder pairs run in the eight lanes with the second a
// sample behind the first.
TEST(SideBySide, FiltersInSeriesMatchTheScalarRunsInOrder) {
    inEveryLaneWidth([] {
        RateConstants rates{};
        setSampleRate(rates, 44100);
        Lcg rng{11};
        // Random series of 1..41 jobs over 131 samples; then fixed layouts
        // where ladder pairs follow 7 or 3 state-variable registers (so a
        // late ladder register falls on either slot of the eight-sample
        // tiles), over whole tiles, a tile and a bit, and less than a tile.
        struct Case {
            int32_t jobs, count, singleSvf;  // singleSvf < 0: random types
        };
        std::vector<Case> cases;
        for (int32_t jobs = 1; jobs <= 41; jobs += 2) cases.push_back({jobs, 131, -1});
        for (const int32_t count : {64, 13, 5}) {
            cases.push_back({56 + 12, count, 56});
            cases.push_back({24 + 20, count, 24});
        }
        for (const Case& c : cases) {
            const int32_t jobs = c.jobs;
            const int32_t count = c.count;
            for (int32_t variant = 0; variant < 2; ++variant) {
                std::vector<Filter> first, second, third;
                std::vector<bool> hasSecond, hasThird;
                std::vector<std::vector<float>> inputs;
                for (int32_t j = 0; j < jobs; ++j) {
                    // Mostly state-variable pairs, with off, ladder and 8..13 types.
                    const auto type = [&]() {
                        const uint32_t r = rng.next() % 16;
                        return int32_t(r < 10 ? 1 + r % 5 : r - 4);
                    };
                    if (c.singleSvf < 0) {
                        first.push_back(warmFilter(type(), rng, rates));
                        second.push_back(warmFilter(type(), rng, rates));
                        third.push_back(warmFilter(type(), rng, rates));
                        hasSecond.push_back((j + variant) % 4 != 3);
                        hasThird.push_back((j + variant) % 3 == 1);
                    } else {
                        // Single state-variable filters, then ladder pairs,
                        // some with a third filter.
                        const bool single = j < c.singleSvf;
                        first.push_back(warmFilter(single ? 1 + j % 5 : 6 + j % 2, rng, rates));
                        second.push_back(warmFilter(7 - j % 2, rng, rates));
                        third.push_back(warmFilter(type(), rng, rates));
                        hasSecond.push_back(!single);
                        hasThird.push_back(!single && (j + variant) % 5 == 0);
                    }
                    std::vector<float> in(count);
                    for (float& x : in) x = rng.signal();
                    inputs.push_back(in);
                }
                std::vector<Filter> firstAlone = first, secondAlone = second, thirdAlone = third;
                std::vector<std::vector<float>> out(static_cast<size_t>(jobs), std::vector<float>(count));
                std::vector<std::vector<float>> expected = out;
                std::vector<FilterJob> batch;
                for (int32_t j = 0; j < jobs; ++j) {
                    const bool inPlace = variant == 0;
                    if (inPlace) out[size_t(j)] = inputs[size_t(j)];
                    batch.push_back(FilterJob{
                        &first[size_t(j)], inPlace ? out[size_t(j)].data() : inputs[size_t(j)].data(),
                        out[size_t(j)].data(), hasSecond[size_t(j)] ? &second[size_t(j)] : nullptr,
                        hasThird[size_t(j)] ? &third[size_t(j)] : nullptr});
                }
                runFilters(batch.data(), jobs, count);
                for (int32_t j = 0; j < jobs; ++j) {
                    float* e = expected[size_t(j)].data();
                    runFilter(firstAlone[size_t(j)], inputs[size_t(j)].data(), e, count);
                    if (hasSecond[size_t(j)]) runFilter(secondAlone[size_t(j)], e, e, count);
                    if (hasThird[size_t(j)]) runFilter(thirdAlone[size_t(j)], e, e, count);
                    ASSERT_TRUE(sameBits(out[size_t(j)], expected[size_t(j)]))
                        << jobs << " jobs, " << count << " samples, variant " << variant << ", job " << j;
                    ASSERT_EQ(0, std::memcmp(&first[size_t(j)], &firstAlone[size_t(j)], sizeof(Filter)));
                    ASSERT_EQ(0, std::memcmp(&second[size_t(j)], &secondAlone[size_t(j)], sizeof(Filter)));
                    ASSERT_EQ(0, std::memcmp(&third[size_t(j)], &thirdAlone[size_t(j)], sizeof(Filter)));
                }
            }
        }
    });
}

// The channel strips' form: two filters on the two sides of one interleaved
// stereo buffer, in place, with several buffers side by side.
TEST(SideBySide, FiltersOnTheSidesOfStereoBuffersMatchTheScalarRun) {
    inEveryLaneWidth([] {
        RateConstants rates{};
        setSampleRate(rates, 44100);
        Lcg rng{9};
        const int32_t frames = 130;
        for (int32_t jobs = 2; jobs <= 20; ++jobs) {
            std::vector<Filter> lanes, alone;
            std::vector<std::vector<float>> laneBuffers((size_t(jobs) + 1) / 2);
            for (auto& b : laneBuffers) {
                b.resize(2 * frames);
                for (float& x : b) x = rng.signal();
            }
            std::vector<std::vector<float>> aloneBuffers = laneBuffers;
            for (int32_t j = 0; j < jobs; ++j) {
                Filter f = warmFilter(int32_t((j / 2 + jobs) % 8), rng, rates);
                f.stride = 2;
                lanes.push_back(f);
                alone.push_back(f);
            }
            std::vector<FilterJob> batch;
            for (int32_t j = 0; j < jobs; ++j) {
                float* side = laneBuffers[size_t(j / 2)].data() + j % 2;
                batch.push_back(FilterJob{&lanes[size_t(j)], side, side});
            }
            runFilters(batch.data(), jobs, frames);
            for (int32_t j = 0; j < jobs; ++j) {
                float* side = aloneBuffers[size_t(j / 2)].data() + j % 2;
                runFilter(alone[size_t(j)], side, side, frames);
                ASSERT_EQ(0, std::memcmp(&lanes[size_t(j)], &alone[size_t(j)], sizeof(Filter)))
                    << jobs << " / " << j;
            }
            for (size_t b = 0; b < laneBuffers.size(); ++b) {
                ASSERT_TRUE(sameBits(laneBuffers[b], aloneBuffers[b])) << jobs << " jobs, buffer " << b;
            }
        }
    });
}

TEST(SideBySide, DcBlockersMatchTheScalarRun) {
    inEveryLaneWidth([] {
        RateConstants rates{};
        setSampleRate(rates, 44100);
        Lcg rng{11};
        const int32_t frames = 130;
        for (int32_t count = 1; count <= 37; count += 3) {
            std::vector<DcBlocker> mono(static_cast<size_t>(count)), monoAlone;
            std::vector<DcBlocker> stereo(static_cast<size_t>(count)), stereoAlone;
            std::vector<std::vector<float>> monoBuf, stereoBuf;
            for (int32_t k = 0; k < count; ++k) {
                mono[size_t(k)] = DcBlocker{rng.signal(), rng.signal(), rng.signal(), rng.signal()};
                stereo[size_t(k)] = DcBlocker{rng.signal(), rng.signal(), rng.signal(), rng.signal()};
                std::vector<float> m(frames), s(2 * frames);
                for (float& x : m) x = rng.signal();
                for (float& x : s) x = rng.signal();
                monoBuf.push_back(m);
                stereoBuf.push_back(s);
            }
            monoAlone = mono;
            stereoAlone = stereo;
            std::vector<std::vector<float>> monoRef = monoBuf, stereoRef = stereoBuf;
            std::vector<DcBlocker*> mp, sp;
            std::vector<float*> mb, sb;
            for (int32_t k = 0; k < count; ++k) {
                mp.push_back(&mono[size_t(k)]);
                sp.push_back(&stereo[size_t(k)]);
                mb.push_back(monoBuf[size_t(k)].data());
                sb.push_back(stereoBuf[size_t(k)].data());
            }
            runDcBlockers(mp.data(), mb.data(), count, frames, rates);
            runDcBlockersStereo(sp.data(), sb.data(), count, frames, rates);
            for (int32_t k = 0; k < count; ++k) {
                runDcBlocker(monoAlone[size_t(k)], monoRef[size_t(k)].data(), monoRef[size_t(k)].data(),
                             frames, rates);
                runDcBlockerStereo(stereoAlone[size_t(k)], stereoRef[size_t(k)].data(),
                                   stereoRef[size_t(k)].data(), frames, rates);
                ASSERT_TRUE(sameBits(monoBuf[size_t(k)], monoRef[size_t(k)])) << count << " / " << k;
                ASSERT_TRUE(sameBits(stereoBuf[size_t(k)], stereoRef[size_t(k)])) << count << " / " << k;
                ASSERT_EQ(0, std::memcmp(&mono[size_t(k)], &monoAlone[size_t(k)], sizeof(DcBlocker)));
                ASSERT_EQ(0, std::memcmp(&stereo[size_t(k)], &stereoAlone[size_t(k)], sizeof(DcBlocker)));
            }
        }
    });
}

TEST(SideBySide, PhaseModulationMatchesTheScalarSineOnAnyBits) {
    inEverySineForm([] {
        Lcg rng{1};
        for (int32_t trial = 0; trial < 3000; ++trial) {
            Oscillator osc{};
            osc.waveform = kWavePhaseMod;
            osc.oscFlags = trial % 2 ? kOscRingMod : 0;
            osc.phase = rng.next();
            osc.increment = int32_t(rng.next());
            osc.level = rng.signal();
            const int32_t n = 1 + int32_t(rng.next() % 23);
            std::vector<float> buffer(static_cast<size_t>(n)), expected(static_cast<size_t>(n));
            for (float& b : buffer) {
                const uint32_t kind = rng.next() % 5;
                if (kind == 0) {
                    const uint32_t bits = rng.next();  // NaN, infinities, denormals too
                    std::memcpy(&b, &bits, sizeof b);
                } else if (kind == 1) {
                    b = (rng.next() & 1) ? -0.0f : 0.0f;
                } else if (kind == 2) {
                    b = float(int32_t(rng.next()));  // beyond 2^23 periods
                } else {
                    b = rng.signal();
                }
            }
            uint32_t phase = osc.phase;
            for (int32_t i = 0; i < n; ++i) {
                const float b = buffer[size_t(i)];
                const float v = osc.level * sine(kTwoPi * (2.0f * b + 1.0f + phaseFraction(phase)));
                expected[size_t(i)] = osc.oscFlags ? v * b : v;
                phase += uint32_t(osc.increment);
            }
            renderOscillator(osc, buffer.data(), nullptr, nullptr, n);
            ASSERT_TRUE(sameBits(buffer, expected)) << "trial " << trial;
            ASSERT_EQ(phase, osc.phase);
        }
    });
}

// Every waveform, oscillator counts that leave registers partly empty (and
// fill the eight-lane groups, one after another), adding
// and ring modulation mixed, steps from a crawl to the 2^31 limit (the box
// filters' crossing cases on every sample) and zero levels (signed zeros).
TEST(SideBySide, OscillatorsMatchTheScalarRenderForEveryWaveform) {
    inEverySineForm([] {
        RateConstants rates{};
        setSampleRate(rates, 44100);
        Lcg rng{5};
        // Eight samples at a time, then four, then one by one.
        for (const int32_t count : {131, 135}) {
            std::vector<float> aux1(2 * count), aux2(2 * count);
            for (float& x : aux1) x = rng.signal();
            for (float& x : aux2) x = rng.signal();
            const float shapes[] = {0.0f, 1.0f, 37.0f, 64.0f, 127.0f, 128.0f};
            const float notes[] = {-40.0f, 12.0f, 57.0f, 100.0f, 160.0f};
            // Two lane waveforms alternate, so groups fill and leave remainders; every
            // fifth oscillator has a waveform without a lane form.
            const auto waveformOf = [](int32_t k, int32_t variant) {
                const float others[4] = {0.0f, 5.0f, 6.0f, 7.0f};
                return k % 5 == 4 ? others[(k / 5 + variant) % 4] : float(1 + (variant + k % 2) % 4);
            };
            // 27 and 40: more than eight of a waveform, so full groups of
            // noise run beside the next group.
            std::vector<int32_t> oscCounts;
            for (int32_t n = 1; n <= 19; ++n) oscCounts.push_back(n);
            oscCounts.push_back(27);
            oscCounts.push_back(40);
            for (const int32_t oscCount : oscCounts) {
                for (int32_t variant = 0; variant < 6; ++variant) {
                    std::vector<Oscillator> lanes, alone;
                    std::vector<std::vector<float>> buffers;
                    for (int32_t k = 0; k < oscCount; ++k) {
                        Oscillator osc{};
                        initOscillator(osc, k % 3);
                        osc.note = notes[(k + variant) % 5];
                        const float q[kOscillatorParamCount] = {
                            waveformOf(k, variant),    float((k + variant / 2) % 2),
                            float(rng.next() % 129),   float(rng.next() % 129),
                            shapes[(k + variant) % 6], k == 2 ? 0.0f : float(rng.next() % 129)};
                        setOscillator(osc, q, rates);
                        osc.phase = rng.next();
                        lanes.push_back(osc);
                        std::vector<float> b(count);
                        for (float& x : b) x = (rng.next() % 7 == 0) ? -0.0f : rng.signal();
                        buffers.push_back(b);
                    }
                    alone = lanes;
                    std::vector<std::vector<float>> expected = buffers;
                    std::vector<Oscillator*> oscs;
                    std::vector<float*> out;
                    for (int32_t k = 0; k < oscCount; ++k) {
                        oscs.push_back(&lanes[size_t(k)]);
                        out.push_back(buffers[size_t(k)].data());
                    }
                    renderOscillators(oscs.data(), out.data(), oscCount, aux1.data(), aux2.data(), count);
                    for (int32_t k = 0; k < oscCount; ++k) {
                        renderOscillator(alone[size_t(k)], expected[size_t(k)].data(), aux1.data(),
                                         aux2.data(), count);
                        ASSERT_TRUE(sameBits(buffers[size_t(k)], expected[size_t(k)]))
                            << oscCount << " / " << variant << " / " << k << " waveform "
                            << alone[size_t(k)].waveform;
                        ASSERT_EQ(0, std::memcmp(&lanes[size_t(k)], &alone[size_t(k)], sizeof(Oscillator)));
                    }
                }
            }
        }
    });
}

// The voices' mix: amplitude ramps side by side, every sample of the
// channel buffer receiving the voices in order.
TEST(SideBySide, VoiceMixesAddTheVoicesInOrder) {
    inEveryLaneWidth([] {
        Lcg rng{3};
        // Sixteen or eight samples at a time, then four, then one by one (the
        // eight-lane form: sixteen, eight, then the four-lane form's rest).
        for (const int32_t count : {131, 135, 141})
            for (int32_t voiceCount = 1; voiceCount <= 17; ++voiceCount) {
                std::vector<Voice> voices(static_cast<size_t>(voiceCount));
                std::vector<std::vector<float>> chains;
                for (Voice& v : voices) {
                    v.amp = rng.signal();
                    v.ampStep = rng.signal() * 0.01f;
                    v.panLeft = rng.signal();
                    v.panRight = rng.signal();
                    std::vector<float> c(count);
                    for (float& x : c) x = rng.signal();
                    chains.push_back(c);
                }
                std::vector<float> buffer(2 * count);
                for (float& x : buffer) x = rng.signal();
                std::vector<float> expected = buffer;
                std::vector<Voice> alone = voices;
                for (int32_t i = 0; i < count; ++i) {
                    for (int32_t k = 0; k < voiceCount; ++k) {
                        Voice& v = alone[size_t(k)];
                        const float s = chains[size_t(k)][size_t(i)] * v.amp;
                        v.amp = v.amp + v.ampStep;
                        expected[size_t(2 * i)] = expected[size_t(2 * i)] + (s * v.panLeft + kAntiDenormal);
                        expected[size_t(2 * i + 1)] =
                            expected[size_t(2 * i + 1)] + (s * v.panRight + kAntiDenormal);
                    }
                }
                std::vector<Voice*> vp;
                std::vector<const float*> cp;
                for (int32_t k = 0; k < voiceCount; ++k) {
                    vp.push_back(&voices[size_t(k)]);
                    cp.push_back(chains[size_t(k)].data());
                }
                renderVoiceMixes(vp.data(), cp.data(), voiceCount, buffer.data(), count);
                ASSERT_TRUE(sameBits(buffer, expected)) << voiceCount << " voices, " << count << " samples";
                for (int32_t k = 0; k < voiceCount; ++k) {
                    ASSERT_EQ(std::bit_cast<uint32_t>(voices[size_t(k)].amp),
                              std::bit_cast<uint32_t>(alone[size_t(k)].amp));
                }
            }
    });
}

// A batch of voice chains against each voice's chain written out one unit
// after another: every routing (an odd one whose low byte alone says
// parallel included), filter type and shaper mode, batches that fill
// registers and leave them partly empty.
TEST(SideBySide, VoiceChainsRunEachVoiceUnitsInOrder) {
    inEveryLaneWidth([] {
        RateConstants rates{};
        setSampleRate(rates, 44100);
        Lcg rng{17};
        const int32_t count = 131;
        const int32_t routings[] = {kFilterRoutingSingle, kFilterRoutingSerial, kFilterRoutingParallel, 3,
                                    0x102};
        const float shaperModes[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
        std::vector<float> aux(2 * count);
        for (float& x : aux) x = rng.signal();
        for (const int32_t voiceCount : {1, 2, 9, 23, 64}) {
            SeedSource seeds{};
            initSeedSource(seeds, true, 7);
            std::vector<Voice> voices(static_cast<size_t>(voiceCount));
            for (int32_t k = 0; k < voiceCount; ++k) {
                Voice& v = voices[size_t(k)];
                initVoice(v, seeds);
                const float osc[kOscillatorParamCount] = {1.0f,  0.0f, 64.0f, 64.0f, float(rng.next() % 129),
                                                          100.0f};
                setOscillator(v.osc1, osc, rates);
                v.osc1.note = float(40 + k % 30);
                updatePitch(v.osc1, rates);
                v.routing = routings[(k + rng.next() % 3) % 5];
                v.filter1 = warmFilter(int32_t(rng.next() % 14), rng, rates);
                v.filter2 = warmFilter(int32_t(rng.next() % 14), rng, rates);
                v.filter1Mix = 0.75f;
                v.filter2Mix = 1.0f;
                const float shaper[kShaperParamCount] = {shaperModes[rng.next() % 15],
                                                         float(rng.next() % 129), float(rng.next() % 129),
                                                         float(rng.next() % 129)};
                setShaper(v.shaper, shaper, rates);
                std::vector<float> warm(64);
                for (float& x : warm) x = rng.signal();
                runShaper(v.shaper, warm.data(), warm.data(), 64);
                v.dcBlocker = DcBlocker{rng.signal(), rng.signal(), 0.0f, 0.0f};
            }
            std::vector<Voice> alone = voices;
            std::vector<std::vector<float>> chains(static_cast<size_t>(voiceCount),
                                                   std::vector<float>(count));
            std::vector<float> scratch(size_t(kVoiceChainBatch * kVoiceWorkBufferLength));
            std::vector<Voice*> vp;
            std::vector<float*> cp;
            for (int32_t k = 0; k < voiceCount; ++k) {
                vp.push_back(&voices[size_t(k)]);
                cp.push_back(chains[size_t(k)].data());
            }
            renderVoiceChains(vp.data(), cp.data(), scratch.data(), voiceCount, aux.data(), aux.data(), count,
                              rates);
            for (int32_t k = 0; k < voiceCount; ++k) {
                Voice& v = alone[size_t(k)];
                std::vector<float> e(count), parallel(count);
                renderOscillator(v.osc1, e.data(), aux.data(), aux.data(), count);
                renderOscillator(v.osc2, e.data(), aux.data(), aux.data(), count);
                renderOscillator(v.osc3, e.data(), aux.data(), aux.data(), count);
                if ((v.routing & 0xFF) == kFilterRoutingParallel && v.routing != kFilterRoutingParallel) {
                    runFilter(v.filter2, e.data(), parallel.data(), count);
                }
                if (v.routing == kFilterRoutingParallel) {
                    parallel = e;
                    runFilter(v.filter1, e.data(), e.data(), count);
                    runFilter(v.filter2, parallel.data(), parallel.data(), count);
                    for (int32_t i = 0; i < count; ++i) {
                        e[size_t(i)] = parallel[size_t(i)] * v.filter2Mix + e[size_t(i)] * v.filter1Mix;
                    }
                } else {
                    runFilter(v.filter1, e.data(), e.data(), count);
                    if (v.routing != kFilterRoutingSingle) runFilter(v.filter2, e.data(), e.data(), count);
                }
                runShaper(v.shaper, e.data(), e.data(), count);
                runDcBlocker(v.dcBlocker, e.data(), e.data(), count, rates);
                recoverVoice(v, e.data(), count);
                const Voice& b = voices[size_t(k)];
                ASSERT_TRUE(sameBits(chains[size_t(k)], e))
                    << voiceCount << " voices, voice " << k << ", routing " << v.routing << ", filters "
                    << v.filter1.filterType << " " << v.filter2.filterType << ", shaper "
                    << v.shaper.shaperMode;
                ASSERT_EQ(0, std::memcmp(&b.filter1, &v.filter1, sizeof(Filter))) << k;
                ASSERT_EQ(0, std::memcmp(&b.filter2, &v.filter2, sizeof(Filter))) << k;
                ASSERT_EQ(0, std::memcmp(&b.shaper, &v.shaper, sizeof(Shaper))) << k;
                ASSERT_EQ(0, std::memcmp(&b.dcBlocker, &v.dcBlocker, sizeof(DcBlocker))) << k;
                ASSERT_EQ(0, std::memcmp(&b.osc1, &v.osc1, sizeof(Oscillator))) << k;
            }
        }
    });
}

// Compressors in every detector mode, settings that reach the gain
// reduction, lookaheads that wrap within the run, and counts that leave
// registers partly empty.
TEST(SideBySide, CompressorsMatchTheScalarRun) {
    Lcg rng{13};
    const int32_t frames = 131;
    for (int32_t unitCount = 1; unitCount <= 11; ++unitCount) {
        std::vector<Compressor> units(static_cast<size_t>(unitCount));
        std::vector<std::vector<float>> buffers;
        for (int32_t k = 0; k < unitCount; ++k) {
            Compressor& unit = units[size_t(k)];
            initCompressor(unit);
            // Peak modes mostly (the lane form), with an RMS and an off unit.
            const float detector = k % 5 == 3 ? 2.0f : (k % 7 == 6 ? 0.0f : 1.0f);
            const float q[kCompressorParamCount] = {detector,
                                                    float(k % 2),
                                                    float(rng.next() % 2),
                                                    float(rng.next() % 4),
                                                    float(rng.next() % 80),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129),
                                                    float(rng.next() % 129)};
            setCompressor(unit, q);
            std::vector<float> warm(2 * frames);
            for (float& x : warm) x = rng.signal();
            runCompressor(unit, warm.data(), frames);
            std::vector<float> b(2 * frames);
            for (float& x : b) x = rng.signal() * 3.0f;
            buffers.push_back(b);
        }
        std::vector<Compressor> alone = units;
        std::vector<std::vector<float>> expected = buffers;
        std::vector<Compressor*> up;
        std::vector<float*> bp;
        for (int32_t k = 0; k < unitCount; ++k) {
            up.push_back(&units[size_t(k)]);
            bp.push_back(buffers[size_t(k)].data());
        }
        runCompressors(up.data(), bp.data(), unitCount, frames);
        for (int32_t k = 0; k < unitCount; ++k) {
            runCompressor(alone[size_t(k)], expected[size_t(k)].data(), frames);
            ASSERT_TRUE(sameBits(buffers[size_t(k)], expected[size_t(k)])) << unitCount << " / " << k;
            ASSERT_EQ(0, std::memcmp(&units[size_t(k)], &alone[size_t(k)], sizeof(Compressor)))
                << unitCount << " / " << k;
        }
    }
}

// The strips' shapers in every mode, the filter modes side by side.
TEST(SideBySide, StereoShapersMatchTheScalarRun) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    Lcg rng{17};
    const int32_t frames = 130;
    for (const int32_t shaperCount : {1, 2, 7, 16, 23}) {
        std::vector<Shaper> shapers(static_cast<size_t>(shaperCount));
        std::vector<std::vector<float>> buffers;
        for (int32_t k = 0; k < shaperCount; ++k) {
            Shaper& shaper = shapers[size_t(k)];
            initShaper(shaper);
            const float q[kShaperParamCount] = {float((k * 7 + shaperCount) % 16), float(rng.next() % 129),
                                                float(rng.next() % 129), float(rng.next() % 129)};
            setShaper(shaper, q, rates);
            std::vector<float> b(2 * frames);
            for (float& x : b) x = rng.signal();
            runShaperStereo(shaper, b.data(), b.data(), frames);
            for (float& x : b) x = rng.signal();
            buffers.push_back(b);
        }
        std::vector<Shaper> alone = shapers;
        std::vector<std::vector<float>> expected = buffers;
        std::vector<Shaper*> sp;
        std::vector<float*> bp;
        for (int32_t k = 0; k < shaperCount; ++k) {
            sp.push_back(&shapers[size_t(k)]);
            bp.push_back(buffers[size_t(k)].data());
        }
        runShapersStereo(sp.data(), bp.data(), shaperCount, frames);
        for (int32_t k = 0; k < shaperCount; ++k) {
            float* e = expected[size_t(k)].data();
            runShaperStereo(alone[size_t(k)], e, e, frames);
            ASSERT_TRUE(sameBits(buffers[size_t(k)], expected[size_t(k)]))
                << shaperCount << " / " << k << " mode " << alone[size_t(k)].shaperMode;
            ASSERT_EQ(0, std::memcmp(&shapers[size_t(k)], &alone[size_t(k)], sizeof(Shaper)));
        }
    }
}

// The soft clip's curve four samples at a time, on any float bits and on the
// magnitudes around 1 and 2 where its two forms meet.
TEST(SideBySide, ArctanLanesMatchTheScalarCurveOnAnyBits) {
    Lcg rng{21};
    for (int32_t trial = 0; trial < 20000; ++trial) {
        alignas(16) float x[4];
        for (float& v : x) {
            const uint32_t kind = rng.next() % 3;
            if (kind == 0) {
                const uint32_t bits = rng.next();
                std::memcpy(&v, &bits, sizeof v);
            } else if (kind == 1) {
                v = (1.0f + float(rng.next() % 4096) / 2048.0f) * ((rng.next() & 1) ? -1.0f : 1.0f);
            } else {
                v = rng.signal() * 40.0f;
            }
        }
        alignas(16) float y[4];
        _mm_store_ps(y, arctanLanes(_mm_load_ps(x)));
        for (int32_t k = 0; k < 4; ++k) {
            ASSERT_EQ(std::bit_cast<uint32_t>(y[k]), std::bit_cast<uint32_t>(arctan(x[k])))
                << "x bits " << std::bit_cast<uint32_t>(x[k]);
        }
    }
}

// The recovery's scan of a tick's values, eight at a time: one value beyond
// the bound (or not a number) anywhere in runs of every length, and values
// just at the bound, which are not beyond it.
TEST(SideBySide, StateBoundScanFindsAnyValueBeyondTheBound) {
    const float kBeyond[] = {
        std::nextafter(kStateBound, 2.0f * kStateBound), -2.0f * kStateBound, INFINITY, -INFINITY, NAN, -NAN};
    for (int32_t count = 0; count <= 21; ++count) {
        std::vector<float> values(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) values[size_t(i)] = i % 2 == 0 ? kStateBound : -kStateBound;
        ASSERT_FALSE(anyBeyondStateBound(values.data(), count)) << count;
        for (int32_t at = 0; at < count; ++at) {
            for (const float v : kBeyond) {
                std::vector<float> one = values;
                one[size_t(at)] = v;
                ASSERT_TRUE(anyBeyondStateBound(one.data(), count)) << count << " / " << at << " / " << v;
            }
        }
    }
}

// The voices' ticks unit by unit across the voices: every LFO shape (sines
// four to a register among the others), phases at the sine's quadrant edges
// and the ends of the cycle, one-shot stops, envelopes in every state with
// the gate on and off, and voice counts that leave a register of sines part
// full or pass the batch size.
TEST(SideBySide, VoiceTicksMatchOneVoiceAtATime) {
    RateConstants rates{};
    setSampleRate(rates, 44100);
    const uint32_t edges[] = {0u,          1u,          0x3fffffffu, 0x40000000u, 0x7fffffffu,
                              0x80000000u, 0xbfffffffu, 0xc0000000u, 0xfffffe00u, 0xffffffffu};
    Lcg rng{5};
    SeedSource seeds{};
    initSeedSource(seeds, true, 77);
    for (int32_t count : {1, 3, 4, 7, 13, 33, 64}) {
        std::vector<Voice> one(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            Voice& v = one[size_t(k)];
            std::memset(static_cast<void*>(&v), 0, sizeof v);
            initVoice(v, seeds);
            float p[kVoiceParamCount];
            for (float& x : p) x = float(rng.next() % 129);
            // Mostly sines, so that registers fill, and every other shape.
            p[kVoiceLfo1 + kLfoShape] = float(k % 3 == 0 ? kLfoSine : k % 8);
            p[kVoiceLfo2 + kLfoShape] = float(k % 4 == 1 ? k % 8 : kLfoSine);
            setVoice(v, p, rates);
            v.gate = int32_t(rng.next() % 2);
            v.amp = rng.signal();
            for (Envelope* e : {&v.env1, &v.env2}) {
                e->state = int32_t(rng.next() % 6);
                e->level = float(rng.next() % 1290) / 10.0f;
            }
            for (Lfo* l : {&v.lfo1, &v.lfo2}) {
                l->phase = rng.next() % 2 ? edges[rng.next() % 10] : rng.next();
                l->lastPhase = rng.next();
            }
        }
        std::vector<Voice> batch = one;
        std::vector<Voice*> voices;
        for (Voice& v : batch) voices.push_back(&v);
        for (int32_t tick = 0; tick < 40; ++tick) {
            for (Voice& v : one) tickVoice(v, rates);
            tickVoices(voices.data(), count, rates);
            for (int32_t k = 0; k < count; ++k) {
                ASSERT_EQ(0, std::memcmp(&one[size_t(k)], &batch[size_t(k)], sizeof(Voice)))
                    << count << " voices, voice " << k << ", tick " << tick;
            }
        }
    }
}

}  // namespace
}  // namespace zorvi
