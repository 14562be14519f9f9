#include "rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace zorvi {

namespace {

// Silence the resampler runs through before the first frame: long enough for
// it to have made every buffer it keeps (about a second), in whole periods of
// the rate ratio when that is feasible, so the first frame lands on a whole
// output frame.
constexpr uint64_t kMinPrimeChunks = 345;
constexpr uint64_t kMaxPrimeChunks = 4096;
// How long setUp follows the output to find the latency.
constexpr uint64_t kLatencySeconds = 2;
// Room beyond the latency: the longest piece the caller pulls at once, and
// the resampler's bursts.
constexpr size_t kFifoSpare = 4 * 4096;

struct Resampler {
    soxr_t soxr = nullptr;
    ~Resampler() { soxr_delete(soxr); }
};

soxr_t makeResampler(uint32_t outputRate, std::string& error) {
    soxr_error_t e = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_t s = soxr_create(double(kSynthRate), double(outputRate), 2, &e, &io, &quality, &runtime);
    if (s == nullptr || e != nullptr) {
        error = std::string("cannot make the resampler: ") + (e != nullptr ? e : "unknown error");
        soxr_delete(s);
        return nullptr;
    }
    return s;
}

// Output frames of one chunk in, drained completely into out (frames).
size_t processChunk(soxr_t s, const float* in, uint32_t count, float* out, size_t room) {
    size_t total = 0;
    const float* input = in;
    size_t left = count;
    for (;;) {
        size_t done = 0;
        size_t taken = 0;
        soxr_process(s, input, left, &taken, out + 2 * total, room - total, &done);
        total += done;
        input += 2 * taken;
        left -= taken;
        if ((left == 0 && total < room) || (done == 0 && taken == 0)) return total;
    }
}

uint64_t primeChunks(uint32_t outputRate) {
    // The first frame lands on a whole output frame when the silence holds a
    // whole number of periods of outputRate / 44100.
    const uint64_t q = kSynthRate / std::gcd(uint64_t(kSynthRate), uint64_t(outputRate));
    const uint64_t period = q / std::gcd(q, uint64_t(kConverterChunk));
    if (period > kMaxPrimeChunks) return kMaxPrimeChunks;
    const uint64_t chunks = (kMinPrimeChunks + period - 1) / period * period;
    return std::min(chunks, kMaxPrimeChunks / period * period);
}

}  // namespace

bool setUpRateConverter(RateConverter& converter, uint32_t outputRate, std::string& error) {
    clearRateConverter(converter);
    if (outputRate == 0 || outputRate == kSynthRate || outputRate > 16 * kSynthRate) {
        error = "no conversion from 44100 Hz to " + std::to_string(outputRate) + " Hz";
        return false;
    }
    Resampler scratch;
    scratch.soxr = makeResampler(outputRate, error);
    if (scratch.soxr == nullptr) return false;
    soxr_t live = makeResampler(outputRate, error);
    if (live == nullptr) return false;

    const std::vector<float> silence(2 * kConverterChunk, 0.0f);
    std::vector<float> out(2 * 65536);
    const size_t room = out.size() / 2;

    // Both run through the same silence; the live one for its buffers, the
    // scratch one further on to see when output becomes ready.
    const uint64_t chunks = primeChunks(outputRate);
    uint64_t primed = 0;
    for (uint64_t c = 0; c < chunks; ++c) {
        primed += processChunk(live, silence.data(), kConverterChunk, out.data(), room);
        processChunk(scratch.soxr, silence.data(), kConverterChunk, out.data(), room);
    }
    // Output frames the silence stands for: the first frame after it.
    const uint64_t silenceFrames = chunks * kConverterChunk * outputRate / kSynthRate;

    // Host time t (frames) has the synth's ticks that start before
    // t * 44100 / rate; every frame before t must be out by then.
    int64_t worst = 0;
    int64_t fullest = 0;
    uint64_t produced = primed;
    uint64_t tick = 0;
    for (uint64_t t = 1; t <= kLatencySeconds * outputRate; ++t) {
        const uint64_t synthFrames = t * kSynthRate / outputRate;
        while (tick * kConverterChunk < synthFrames) {
            produced += processChunk(scratch.soxr, silence.data(), kConverterChunk, out.data(), room);
            ++tick;
        }
        const int64_t lack = int64_t(t + silenceFrames) - int64_t(produced);
        worst = std::max(worst, lack);
        fullest = std::max(fullest, -lack);
    }

    converter.resampler = live;
    converter.outputRate = outputRate;
    converter.latency = uint32_t(worst);
    converter.fifo.assign(2 * (size_t(worst) + size_t(fullest) + kFifoSpare), 0.0f);
    converter.fifoStart = 0;
    // The resampler's frame k is heard at host frame k - silenceFrames + latency.
    const int64_t first = int64_t(silenceFrames) - int64_t(converter.latency);
    if (first <= int64_t(primed)) {
        converter.fifoCount = size_t(int64_t(primed) - first);  // silence
        converter.skip = 0;
    } else {
        converter.fifoCount = 0;
        converter.skip = uint64_t(first - int64_t(primed));
    }
    converter.underflows = 0;
    return true;
}

void clearRateConverter(RateConverter& converter) {
    soxr_delete(converter.resampler);
    converter = RateConverter{};
}

void pushRateConverter(RateConverter& converter, const float* frames, uint32_t count) {
    const size_t capacity = converter.fifo.size() / 2;
    float* fifo = converter.fifo.data();
    if (converter.fifoStart > 0) {
        std::memmove(fifo, fifo + 2 * converter.fifoStart, sizeof(float) * 2 * converter.fifoCount);
        converter.fifoStart = 0;
    }
    float* tail = fifo + 2 * converter.fifoCount;
    size_t made = processChunk(converter.resampler, frames, count, tail, capacity - converter.fifoCount);
    if (converter.skip > 0) {
        const size_t dropped = size_t(std::min<uint64_t>(converter.skip, made));
        std::memmove(tail, tail + 2 * dropped, sizeof(float) * 2 * (made - dropped));
        converter.skip -= dropped;
        made -= dropped;
    }
    converter.fifoCount += made;
}

void pullRateConverter(RateConverter& converter, float* left, float* right, uint32_t count) {
    const size_t ready = std::min<size_t>(count, converter.fifoCount);
    const float* from = converter.fifo.data() + 2 * converter.fifoStart;
    for (size_t i = 0; i < ready; ++i) {
        left[i] = from[2 * i];
        right[i] = from[2 * i + 1];
    }
    for (size_t i = ready; i < count; ++i) left[i] = right[i] = 0.0f;
    converter.fifoStart += ready;
    converter.fifoCount -= ready;
    if (ready < count) {
        // Keep the timing: what should have been heard now is dropped later.
        converter.underflows += count - ready;
        converter.skip += count - ready;
    }
}

bool convertFrames(const std::vector<float>& input, uint32_t outputRate, std::vector<float>& output,
                   uint64_t outputFrames, std::string& error) {
    RateConverter converter;
    if (!setUpRateConverter(converter, outputRate, error)) return false;
    output.clear();
    std::vector<float> left(4096), right(4096);
    const size_t ticks = input.size() / (2 * kConverterChunk);
    auto pull = [&](size_t n) {
        pullRateConverter(converter, left.data(), right.data(), uint32_t(n));
        for (size_t i = 0; i < n; ++i) {
            output.push_back(left[i]);
            output.push_back(right[i]);
        }
    };
    for (size_t t = 0; t < ticks && output.size() / 2 < outputFrames; ++t) {
        pushRateConverter(converter, input.data() + 2 * kConverterChunk * t, kConverterChunk);
        while (converter.fifoCount >= left.size() && output.size() / 2 + left.size() <= outputFrames)
            pull(left.size());
    }
    while (output.size() / 2 < outputFrames && converter.fifoCount > 0)
        pull(std::min<size_t>({left.size(), converter.fifoCount, size_t(outputFrames - output.size() / 2)}));
    clearRateConverter(converter);
    return true;
}

}  // namespace zorvi
