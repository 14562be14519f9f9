#include "audio/voice/shaper.h"

#include "audio/voice/lanes.h"
#include "audio/voice/wide_lanes.h"

// Where the eight-lane forms run (wide_lanes.h) the soft clip runs eight
// samples at a time in AVX2 registers (the same IEEE float32 operations, so
// the same bits); elsewhere four at a time.

namespace zorvi {

namespace {

#if ZORVI_HAS_WIDE_LANES

ZORVI_WIDE inline __m256 wideSelect(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

// arctan of math.h in eight lanes, the operations and selections of
// arctanLanes.
ZORVI_WIDE inline __m256 wideArctan(__m256 x) {
    const __m256 signBit = _mm256_castsi256_ps(_mm256_set1_epi32(INT32_MIN));
    const __m256 s = _mm256_or_ps(_mm256_set1_ps(1.0f), _mm256_and_ps(x, signBit));
    const __m256 a = _mm256_andnot_ps(signBit, x);
    const __m256i exponent =
        _mm256_and_si256(_mm256_srli_epi32(_mm256_castps_si256(x), 23), _mm256_set1_epi32(0xff));
    const __m256 nearOne = _mm256_castsi256_ps(_mm256_cmpeq_epi32(exponent, _mm256_set1_epi32(127)));
    const __m256 a2 = _mm256_mul_ps(a, a);
    const __m256 numerator =
        wideSelect(nearOne, _mm256_sub_ps(_mm256_set1_ps(-0.431597974f), a2),
                   _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_set1_ps(0.43157974f), a2)));
    const __m256 denominator = wideSelect(
        nearOne,
        _mm256_add_ps(_mm256_set1_ps(0.05831938f),
                      _mm256_mul_ps(a2, _mm256_add_ps(_mm256_set1_ps(0.76443945f), a2))),
        _mm256_add_ps(_mm256_set1_ps(1.0f),
                      _mm256_mul_ps(a2, _mm256_add_ps(_mm256_set1_ps(0.76443945f),
                                                      _mm256_mul_ps(_mm256_set1_ps(0.05831938f), a2)))));
    const __m256 q = _mm256_div_ps(_mm256_mul_ps(a, numerator), denominator);
    const __m256d halfPi = _mm256_set1_pd(1.5707963267948966);
    const __m128 low = _mm256_cvtpd_ps(_mm256_add_pd(halfPi, _mm256_cvtps_pd(_mm256_castps256_ps128(q))));
    const __m128 high = _mm256_cvtpd_ps(_mm256_add_pd(halfPi, _mm256_cvtps_pd(_mm256_extractf128_ps(q, 1))));
    const __m256 nearOneResult = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
    return _mm256_mul_ps(s, wideSelect(nearOne, nearOneResult, q));
}

// The soft clip's loop over whole groups of eight; returns how many it did.
ZORVI_WIDE int32_t runWideSoftClip(const float* in, float* out, int32_t count, float drive, float bias,
                                   float level) {
    const __m256 vDrive = _mm256_set1_ps(drive);
    const __m256 vBias = _mm256_set1_ps(bias);
    const __m256 vLevel = _mm256_set1_ps(level);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 x = _mm256_add_ps(_mm256_mul_ps(_mm256_loadu_ps(in + i), vDrive), vBias);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(wideArctan(x), vLevel));
    }
    return i;
}

#else
int32_t runWideSoftClip(const float*, float*, int32_t, float, float, float) { return 0; }
#endif

constexpr float kCrushUnit = 3.0517578125e-05f;  // 2^-15
constexpr int32_t kMaxShaperBatch = 64;

// ---- settings, by mode ----

void setNothing(Shaper&, const float*, const RateConstants&) {}

void setSoftClip(Shaper& shaper, const float* q, const RateConstants&) {
    // Normalise by the exact arctangent of the drive so a full-scale input
    // comes out near paramA while the drive is small.
    shaper.outLevel = (q[kShaperParamA] / 128.0f) / remember(shaper.driveAtan, shaper.drive, exactAtan);
    shaper.bias = (q[kShaperParamB] - 64.0f) / 64.0f * shaper.drive;
}

void setHardClip(Shaper& shaper, const float* q, const RateConstants&) {
    shaper.outLevel = q[kShaperParamA] / 128.0f;
    shaper.bias = (q[kShaperParamB] - 64.0f) / 64.0f * shaper.drive;
}

void setCrush(Shaper& shaper, const float* q, const RateConstants&) {
    const float n = 256.0f * q[kShaperParamA] + 1.0f;
    shaper.crushStep = roundToInt(n);
    shaper.crushScale = (32768.0f / n) * shaper.drive;
    shaper.crushMask = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(q[kShaperParamB])) << 9);
}

void setHold(Shaper& shaper, const float* q, const RateConstants&) {
    // The step is 2 * nearest(e * 2^31) modulo 2^32. e is at most 1, and
    // e * 2^31 = 2^31 does not fit an int32, so that one value is taken
    // directly (it makes a step of 0: the held value stays for good).
    const float v = remember(shaper.holdCurve, q[kShaperParamA] / 128.0f, expCurve10) * 2147483648.0f;
    const uint32_t n = v >= 2147483648.0f ? 2147483648u : static_cast<uint32_t>(roundToInt(v));
    shaper.holdRate = n * 2u;
}

void setFilters(Shaper& shaper, const float* q, const RateConstants& rates) {
    float fq[kFilterParamCount];
    fq[kFilterType] = static_cast<float>(shaper.shaperMode - (kShaperFilterFirst - 1));
    fq[kFilterCutoff] = q[kShaperParamA];
    fq[kFilterResonance] = q[kShaperParamB];
    setFilter(shaper.filterA, fq, rates);
    setFilter(shaper.filterB, fq, rates);
}

using ShaperSet = void (*)(Shaper&, const float*, const RateConstants&);

constexpr ShaperSet kShaperSets[16] = {
    setNothing, setSoftClip, setHardClip, setCrush,   setHold,    setFilters, setFilters, setFilters,
    setFilters, setFilters,  setFilters,  setFilters, setFilters, setFilters, setFilters, setFilters,
};

// ---- per-sample behaviours over plain consecutive values ----

void runCopy(Shaper&, const float* in, float* out, int32_t count) {
    if (in == out) {
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        out[i] = in[i];
    }
}

void runSoftClip(Shaper& shaper, const float* in, float* out, int32_t count) {
    const float drive = shaper.drive;
    const float bias = shaper.bias;
    const float level = shaper.outLevel;
    // Eight or four samples at a time, each through arctan's operations.
    int32_t i = wideLanes() ? runWideSoftClip(in, out, count, drive, bias, level) : 0;
    const __m128 vDrive = _mm_set1_ps(drive);
    const __m128 vBias = _mm_set1_ps(bias);
    const __m128 vLevel = _mm_set1_ps(level);
    for (; i + kLaneWidth <= count; i += kLaneWidth) {
        const __m128 x = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in + i), vDrive), vBias);
        _mm_storeu_ps(out + i, _mm_mul_ps(arctanLanes(x), vLevel));
    }
    for (; i < count; ++i) {
        out[i] = arctan(in[i] * drive + bias) * level;
    }
}

void runHardClip(Shaper& shaper, const float* in, float* out, int32_t count) {
    const float drive = shaper.drive;
    const float bias = shaper.bias;
    const float level = shaper.outLevel;
    // Four at a time: minps(1, v) is 1 < v ? 1 : v and maxps(-1, v) is
    // -1 > v ? -1 : v, the scalar selections (a not-a-number stays).
    const __m128 vDrive = _mm_set1_ps(drive);
    const __m128 vBias = _mm_set1_ps(bias);
    const __m128 vLevel = _mm_set1_ps(level);
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    int32_t i = 0;
    for (; i + kLaneWidth <= count; i += kLaneWidth) {
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in + i), vDrive), vBias);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_max_ps(minusOne, _mm_min_ps(one, v)), vLevel));
    }
    for (; i < count; ++i) {
        float v = in[i] * drive + bias;
        v = v > 1.0f ? 1.0f : v;
        v = v < -1.0f ? -1.0f : v;
        out[i] = v * level;
    }
}

// a x b in every lane, wrapping like 32-bit two's-complement arithmetic.
inline __m128i multiplyLanes(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

void runCrush(Shaper& shaper, const float* in, float* out, int32_t count) {
    const float scale = shaper.crushScale;
    const uint32_t step = static_cast<uint32_t>(shaper.crushStep);
    const int32_t mask = shaper.crushMask;
    // Four at a time: cvtps2dq rounds by MXCSR as cvtss2si does (and gives
    // the same 0x80000000 out of range); the clamps as compare and select.
    const __m128 vScale = _mm_set1_ps(scale);
    const __m128i vStep = _mm_set1_epi32(static_cast<int32_t>(step));
    const __m128i vMask = _mm_set1_epi32(mask);
    const __m128i top = _mm_set1_epi32(32767);
    const __m128i bottom = _mm_set1_epi32(-32767);
    const __m128 unit = _mm_set1_ps(kCrushUnit);
    int32_t i = 0;
    for (; i + kLaneWidth <= count; i += kLaneWidth) {
        __m128i k = multiplyLanes(_mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(in + i), vScale)), vStep);
        const __m128i below = _mm_cmplt_epi32(k, top);
        k = _mm_or_si128(_mm_and_si128(below, k), _mm_andnot_si128(below, top));
        const __m128i above = _mm_cmpgt_epi32(k, bottom);
        k = _mm_or_si128(_mm_and_si128(above, k), _mm_andnot_si128(above, bottom));
        k = _mm_xor_si128(k, vMask);
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(k), unit));
    }
    for (; i < count; ++i) {
        // The product wraps like 32-bit two's-complement arithmetic.
        int32_t k = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(in[i] * scale)) * step);
        k = k < 32767 ? k : 32767;
        k = k > -32767 ? k : -32767;
        k = k ^ mask;
        out[i] = static_cast<float>(k) * kCrushUnit;
    }
}

void runHoldMono(Shaper& shaper, const float* in, float* out, int32_t count) {
    uint32_t counter = shaper.holdCounter;
    const uint32_t rate = shaper.holdRate;
    float held = shaper.heldLeft;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t next = counter + rate;
        if (next < counter) {
            held = in[i];
        }
        counter = next;
        out[i] = held;
    }
    shaper.holdCounter = counter;
    shaper.heldLeft = held;
}

void runFilterMono(Shaper& shaper, const float* in, float* out, int32_t count) {
    runFilter(shaper.filterA, in, out, count);
}

using ShaperRun = void (*)(Shaper&, const float*, float*, int32_t);

constexpr ShaperRun kShaperRuns[16] = {
    runCopy,       runSoftClip,   runHardClip,   runCrush,      runHoldMono,   runFilterMono,
    runFilterMono, runFilterMono, runFilterMono, runFilterMono, runFilterMono, runFilterMono,
    runFilterMono, runFilterMono, runFilterMono, runFilterMono,
};

// ---- stereo forms ----

// The memoryless modes treat left and right values alike.
template <ShaperRun kRun>
void runBothSides(Shaper& shaper, const float* in, float* out, int32_t frames) {
    kRun(shaper, in, out, 2 * frames);
}

// Both sides are taken on the same frames.
void runHoldStereo(Shaper& shaper, const float* in, float* out, int32_t frames) {
    uint32_t counter = shaper.holdCounter;
    const uint32_t rate = shaper.holdRate;
    float heldLeft = shaper.heldLeft;
    float heldRight = shaper.heldRight;
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t next = counter + rate;
        if (next < counter) {
            heldLeft = in[2 * i];
            heldRight = in[2 * i + 1];
        }
        counter = next;
        out[2 * i] = heldLeft;
        out[2 * i + 1] = heldRight;
    }
    shaper.holdCounter = counter;
    shaper.heldLeft = heldLeft;
    shaper.heldRight = heldRight;
}

// The two sides are independent chains, so they run side by side.
void runFilterPerSide(Shaper& shaper, const float* in, float* out, int32_t frames) {
    shaper.filterA.stride = 2;
    shaper.filterB.stride = 2;
    const FilterJob jobs[2] = {{&shaper.filterA, in, out}, {&shaper.filterB, in + 1, out + 1}};
    runFilters(jobs, 2, frames);
}

// Left and right samples alternate through the one filter.
void runFilterInterleaved(Shaper& shaper, const float* in, float* out, int32_t frames) {
    shaper.filterA.stride = 1;
    runFilter(shaper.filterA, in, out, 2 * frames);
}

constexpr ShaperRun kShaperStereoRuns[16] = {
    runBothSides<runCopy>, runBothSides<runSoftClip>, runBothSides<runHardClip>, runBothSides<runCrush>,
    runHoldStereo,         runFilterPerSide,          runFilterPerSide,          runFilterPerSide,
    runFilterPerSide,      runFilterPerSide,          runFilterInterleaved,      runFilterInterleaved,
    runFilterInterleaved,  runFilterInterleaved,      runFilterInterleaved,      runFilterInterleaved,
};

}  // namespace

void initShaper(Shaper& shaper) {
    shaper.holdCounter = 0;
    shaper.heldLeft = 0.0f;
    shaper.heldRight = 0.0f;
    initFilter(shaper.filterA);
    initFilter(shaper.filterB);
}

bool shaperBeyondBound(const Shaper& shaper) {
    return beyondStateBound(shaper.heldLeft) || beyondStateBound(shaper.heldRight) ||
           filterBeyondBound(shaper.filterA) || filterBeyondBound(shaper.filterB);
}

void clearShaperState(Shaper& shaper) {
    shaper.heldLeft = 0.0f;
    shaper.heldRight = 0.0f;
    clearFilterState(shaper.filterA);
    clearFilterState(shaper.filterB);
}

void setShaper(Shaper& shaper, const float* q, const RateConstants& rates) {
    shaper.shaperMode = roundToInt(q[kShaperMode]);
    shaper.drive = remember(shaper.driveCurve, q[kShaperDrive], shaperDrive);
    kShaperSets[shaper.shaperMode & 15](shaper, q, rates);
}

void runShaper(Shaper& shaper, const float* in, float* out, int32_t count) {
    kShaperRuns[shaper.shaperMode & 15](shaper, in, out, count);
}

void runShaperStereo(Shaper& shaper, const float* in, float* out, int32_t frames) {
    kShaperStereoRuns[shaper.shaperMode & 15](shaper, in, out, frames);
}

void runShapers(Shaper* const* shapers, float* const* buffers, int32_t shaperCount, int32_t count) {
    // Only the filter modes carry a recursion worth batching; the others are
    // memoryless (or a cheap counter) and run one by one. All work in place on
    // separate buffers, so the order between shapers does not matter.
    FilterJob jobs[kMaxShaperBatch] = {};
    int32_t jobCount = 0;
    for (int32_t k = 0; k < shaperCount; ++k) {
        Shaper& shaper = *shapers[k];
        if ((shaper.shaperMode & 15) >= kShaperFilterFirst) {
            jobs[jobCount++] = FilterJob{&shaper.filterA, buffers[k], buffers[k]};
            if (jobCount == kMaxShaperBatch) {
                runFilters(jobs, jobCount, count);
                jobCount = 0;
            }
        } else {
            runShaper(shaper, buffers[k], buffers[k], count);
        }
    }
    runFilters(jobs, jobCount, count);
}

bool runShapersStereo(Shaper* const* shapers, float* const* buffers, int32_t shaperCount, int32_t frames,
                      const StereoDcJob* blockers, int32_t blockerCount, float pole) {
    // The filter modes of all shapers side by side: those that filter each
    // side in one run over the frames, those that pass both sides through one
    // filter in another over twice as many values.
    FilterJob perSide[2 * kMaxShaperBatch] = {};
    FilterJob interleaved[kMaxShaperBatch] = {};
    int32_t sides = 0;
    int32_t mixed = 0;
    for (int32_t k = 0; k < shaperCount; ++k) {
        if (sides + 2 > 2 * kMaxShaperBatch || mixed + 1 > kMaxShaperBatch) {
            runFiltersBesideSides(interleaved, mixed, perSide, sides, frames);
            sides = 0;
            mixed = 0;
        }
        Shaper& shaper = *shapers[k];
        float* buffer = buffers[k];
        const ShaperRun run = kShaperStereoRuns[shaper.shaperMode & 15];
        if (run == runFilterPerSide) {
            shaper.filterA.stride = 2;
            shaper.filterB.stride = 2;
            perSide[sides++] = FilterJob{&shaper.filterA, buffer, buffer};
            perSide[sides++] = FilterJob{&shaper.filterB, buffer + 1, buffer + 1};
        } else if (run == runFilterInterleaved) {
            shaper.filterA.stride = 1;
            interleaved[mixed++] = FilterJob{&shaper.filterA, buffer, buffer};
        } else {
            run(shaper, buffer, buffer, frames);
        }
    }
    // Every memoryless shaper has run and earlier filter runs are done.
    return runFiltersBesideSides(interleaved, mixed, perSide, sides, frames, blockers, blockerCount, pole);
}

}  // namespace zorvi
