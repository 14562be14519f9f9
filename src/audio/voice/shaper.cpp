#include "audio/voice/shaper.h"

#include <emmintrin.h>

namespace zorvi {

namespace {

constexpr float kCrushUnit = 3.0517578125e-05f;  // 2^-15
constexpr int32_t kMaxShaperBatch = 64;

// ---- settings, by mode ----

void setNothing(Shaper&, const float*, const RateConstants&) {}

void setSoftClip(Shaper& shaper, const float* q, const RateConstants&) {
    // Normalise by the exact arctangent of the drive so a full-scale input
    // comes out near paramA while the drive is small.
    shaper.outLevel = (q[2] / 128.0f) / atanOf(shaper.drive);
    shaper.bias = (q[3] - 64.0f) / 64.0f * shaper.drive;
}

void setHardClip(Shaper& shaper, const float* q, const RateConstants&) {
    shaper.outLevel = q[2] / 128.0f;
    shaper.bias = (q[3] - 64.0f) / 64.0f * shaper.drive;
}

void setCrush(Shaper& shaper, const float* q, const RateConstants&) {
    const float n = 256.0f * q[2] + 1.0f;
    shaper.crushStep = roundToInt(n);
    shaper.crushScale = (32768.0f / n) * shaper.drive;
    shaper.crushMask = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(q[3])) << 9);
}

void setHold(Shaper& shaper, const float* q, const RateConstants&) {
    // The step is 2 * nearest(e * 2^31) modulo 2^32. e is at most 1, and
    // e * 2^31 = 2^31 does not fit an int32, so that one value is taken
    // directly (it makes a step of 0: the held value stays for good).
    const float v = expCurve10(q[2] / 128.0f) * 2147483648.0f;
    const uint32_t n = v >= 2147483648.0f ? 2147483648u : static_cast<uint32_t>(roundToInt(v));
    shaper.holdRate = n * 2u;
}

void setFilters(Shaper& shaper, const float* q, const RateConstants& rates) {
    const float fq[3] = {static_cast<float>(shaper.shaperMode - 4), q[2], q[3]};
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
    for (int32_t i = 0; i < count; ++i) {
        out[i] = arctan(in[i] * drive + bias) * level;
    }
}

void runHardClip(Shaper& shaper, const float* in, float* out, int32_t count) {
    const float drive = shaper.drive;
    const float bias = shaper.bias;
    const float level = shaper.outLevel;
    for (int32_t i = 0; i < count; ++i) {
        float v = in[i] * drive + bias;
        v = v > 1.0f ? 1.0f : v;
        v = v < -1.0f ? -1.0f : v;
        out[i] = v * level;
    }
}

void runCrush(Shaper& shaper, const float* in, float* out, int32_t count) {
    const float scale = shaper.crushScale;
    const uint32_t step = static_cast<uint32_t>(shaper.crushStep);
    const int32_t mask = shaper.crushMask;
    for (int32_t i = 0; i < count; ++i) {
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

inline float dcStep(float x, float& xPrev, float& yPrev, float pole) {
    // Adding and removing the offset flushes values far below it to zero.
    const float y = ((pole * yPrev - xPrev) + x + kAntiDenormal) - kAntiDenormal;
    xPrev = x;
    yPrev = y;
    return y;
}

// One DC blocker recursion: a stream of samples and its state pair.
struct DcLane {
    float* samples;
    int32_t stride;
    float* x;  // previous input
    float* y;  // previous output
};

// Recursions in the lanes of V registers (4 V lanes), each lane doing
// dcStep's operations in its order; unused lanes run on one sink value.
template <int32_t V>
void runDcLanes(const DcLane* lanes, int32_t laneCount, int32_t count, float pole) {
    float sink = 0.0f;
    float* buf[4 * V];
    int32_t step[4 * V];
    float x0[4 * V] = {}, y0[4 * V] = {};
    for (int32_t l = 0; l < 4 * V; ++l) {
        const bool used = l < laneCount;
        buf[l] = used ? lanes[l].samples : &sink;
        step[l] = used ? lanes[l].stride : 0;
        x0[l] = used ? *lanes[l].x : 0.0f;
        y0[l] = used ? *lanes[l].y : 0.0f;
    }
    const __m128 vpole = _mm_set1_ps(pole);
    const __m128 eps = _mm_set1_ps(kAntiDenormal);
    __m128 xPrev[V], yPrev[V];
    for (int32_t v = 0; v < V; ++v) {
        const int32_t l = 4 * v;
        xPrev[v] = _mm_set_ps(x0[l + 3], x0[l + 2], x0[l + 1], x0[l]);
        yPrev[v] = _mm_set_ps(y0[l + 3], y0[l + 2], y0[l + 1], y0[l]);
    }
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t v = 0; v < V; ++v) {
            float* const* b = buf + 4 * v;
            const int32_t* st = step + 4 * v;
            const __m128 x = _mm_set_ps(b[3][i * st[3]], b[2][i * st[2]], b[1][i * st[1]], b[0][i * st[0]]);
            const __m128 y = _mm_sub_ps(
                _mm_add_ps(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(vpole, yPrev[v]), xPrev[v]), x), eps), eps);
            xPrev[v] = x;
            yPrev[v] = y;
            alignas(16) float out[4];
            _mm_store_ps(out, y);
            b[0][i * st[0]] = out[0];
            b[1][i * st[1]] = out[1];
            b[2][i * st[2]] = out[2];
            b[3][i * st[3]] = out[3];
        }
    }
    for (int32_t v = 0; v < V; ++v) {
        alignas(16) float xs[4], ys[4];
        _mm_store_ps(xs, xPrev[v]);
        _mm_store_ps(ys, yPrev[v]);
        for (int32_t l = 0; l < 4 && 4 * v + l < laneCount; ++l) {
            *lanes[4 * v + l].x = xs[l];
            *lanes[4 * v + l].y = ys[l];
        }
    }
}

// Runs the lanes up to sixteen at a time (the chain is short, so several
// registers in flight are needed to fill the pipelines); a single one runs in
// scalar form.
void runDcLaneSet(const DcLane* lanes, int32_t laneCount, int32_t count, float pole) {
    int32_t done = 0;
    while (laneCount - done > 1) {
        const int32_t left = laneCount - done;
        const int32_t n = left < 16 ? left : 16;
        if (n > 8) {
            runDcLanes<4>(lanes + done, n, count, pole);
        } else if (n > 4) {
            runDcLanes<2>(lanes + done, n, count, pole);
        } else {
            runDcLanes<1>(lanes + done, n, count, pole);
        }
        done += n;
    }
    if (done < laneCount) {
        const DcLane& lane = lanes[done];
        float x = *lane.x;
        float y = *lane.y;
        for (int32_t i = 0; i < count; ++i) {
            lane.samples[i * lane.stride] = dcStep(lane.samples[i * lane.stride], x, y, pole);
        }
        *lane.x = x;
        *lane.y = y;
    }
}

constexpr int32_t kMaxDcLanes = 64;

}  // namespace

void initShaper(Shaper& shaper) {
    shaper.holdCounter = 0;
    shaper.heldLeft = 0.0f;
    shaper.heldRight = 0.0f;
    initFilter(shaper.filterA);
    initFilter(shaper.filterB);
}

void setShaper(Shaper& shaper, const float* q, const RateConstants& rates) {
    shaper.shaperMode = roundToInt(q[0]);
    shaper.drive = exp2((q[1] - 32.0f) / 16.0f);
    kShaperSets[shaper.shaperMode & 15](shaper, q, rates);
}

void runShaper(Shaper& shaper, const float* in, float* out, int32_t count) {
    kShaperRuns[shaper.shaperMode & 15](shaper, in, out, count);
}

void runShaperStereo(Shaper& shaper, const float* in, float* out, int32_t frames) {
    kShaperStereoRuns[shaper.shaperMode & 15](shaper, in, out, frames);
}

void clearDcBlocker(DcBlocker& dc) {
    dc.xLeft = 0.0f;
    dc.yLeft = 0.0f;
    dc.xRight = 0.0f;
    dc.yRight = 0.0f;
}

void runDcBlocker(DcBlocker& dc, const float* in, float* out, int32_t count, const RateConstants& rates) {
    const float pole = rates.dcPole;
    float x = dc.xLeft;
    float y = dc.yLeft;
    for (int32_t i = 0; i < count; ++i) {
        out[i] = dcStep(in[i], x, y, pole);
    }
    dc.xLeft = x;
    dc.yLeft = y;
}

void runDcBlockerStereo(DcBlocker& dc, const float* in, float* out, int32_t frames,
                        const RateConstants& rates) {
    const float pole = rates.dcPole;
    float xl = dc.xLeft;
    float yl = dc.yLeft;
    float xr = dc.xRight;
    float yr = dc.yRight;
    for (int32_t i = 0; i < frames; ++i) {
        out[2 * i] = dcStep(in[2 * i], xl, yl, pole);
        out[2 * i + 1] = dcStep(in[2 * i + 1], xr, yr, pole);
    }
    dc.xLeft = xl;
    dc.yLeft = yl;
    dc.xRight = xr;
    dc.yRight = yr;
}

void runDcBlockers(DcBlocker* const* blockers, float* const* buffers, int32_t blockerCount, int32_t count,
                   const RateConstants& rates) {
    DcLane lanes[kMaxDcLanes];
    for (int32_t done = 0; done < blockerCount; done += kMaxDcLanes) {
        const int32_t n = blockerCount - done < kMaxDcLanes ? blockerCount - done : kMaxDcLanes;
        for (int32_t k = 0; k < n; ++k) {
            DcBlocker& dc = *blockers[done + k];
            lanes[k] = DcLane{buffers[done + k], 1, &dc.xLeft, &dc.yLeft};
        }
        runDcLaneSet(lanes, n, count, rates.dcPole);
    }
}

void runDcBlockersStereo(DcBlocker* const* blockers, float* const* buffers, int32_t blockerCount,
                         int32_t frames, const RateConstants& rates) {
    DcLane lanes[kMaxDcLanes];
    for (int32_t done = 0; done < blockerCount; done += kMaxDcLanes / 2) {
        const int32_t left = blockerCount - done;
        const int32_t n = left < kMaxDcLanes / 2 ? left : kMaxDcLanes / 2;
        for (int32_t k = 0; k < n; ++k) {
            DcBlocker& dc = *blockers[done + k];
            lanes[2 * k] = DcLane{buffers[done + k], 2, &dc.xLeft, &dc.yLeft};
            lanes[2 * k + 1] = DcLane{buffers[done + k] + 1, 2, &dc.xRight, &dc.yRight};
        }
        runDcLaneSet(lanes, 2 * n, frames, rates.dcPole);
    }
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

}  // namespace zorvi
