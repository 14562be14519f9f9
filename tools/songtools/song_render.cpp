/*
 * Starts a song player for offline rendering and hands the rendered frames to a consumer, which
 * runs on a second thread except on Windows. startPipeline creates the ring and its worker,
 * pushChunk copies a chunk into the next slot, consumeChunks takes it out again, and
 * finishPipeline drains the ring and joins. Two counters under the lock decide which side owns a
 * slot, so the samples themselves are copied and read without it. startPipeline has to come first,
 * since the other pipeline functions dereference the state it makes, and the chunks come from one
 * pushing thread.
 */
#include "song_render.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <vector>

#ifndef _WIN32
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "audio/output/sample_convert.h"

namespace zorvi {

bool startSongRender(SongPlayer& player, const uint8_t* image, size_t size, uint32_t seed,
                     uint32_t mutedChannels) {
    player.sampleRate = kRenderRate;
    // The flag stays 0 while the song is opened and reset, and also after a failed open.
    player.songLoaded.store(0, std::memory_order_release);
    setSynthSeed(player.synth, true, seed);
    setSynthMutedChannels(player.synth, mutedChannels);
    if (!openSong(player, image, size)) return false;
    resetSong(player);
    player.songLoaded.store(1, std::memory_order_release);
    playSong(player);
    return true;
}

void toOutputSamples(const float* frames, uint32_t count, int16_t* samples) {
    for (uint32_t i = 0; i < 2 * count; ++i) samples[i] = convertSample(frames[i], kDefaultOutputScale);
}

double threadSeconds() {
#ifdef _WIN32
    return double(std::clock()) / CLOCKS_PER_SEC;
#else
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
#endif
}

#ifndef _WIN32

// A ring of chunk buffers between the render and the consuming thread.
struct ChunkPipelineState {
    static constexpr uint32_t kSlots = 8;
    std::vector<float> buffers[kSlots];
    uint32_t counts[kSlots] = {};
    uint64_t pushed = 0;    // chunks handed over
    uint64_t consumed = 0;  // chunks done
    bool closing = false;
    std::atomic<bool> failed{false};
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;
};

namespace {

void consumeChunks(ChunkPipeline& pipeline) {
    ChunkPipelineState& s = *pipeline.state;
    std::unique_lock<std::mutex> hold(s.lock);
    for (;;) {
        s.changed.wait(hold, [&] { return s.consumed < s.pushed || s.closing; });
        // Closing alone does not end the loop: chunks pushed before it are still consumed first.
        if (s.consumed == s.pushed) return;  // closing, all done
        const uint32_t slot = uint32_t(s.consumed % ChunkPipelineState::kSlots);
        // Unlocked, so that the render can fill other slots meanwhile; this slot stays the
        // worker's until consumed goes up.
        hold.unlock();
        if (!s.failed.load() && !pipeline.consume(s.buffers[slot].data(), s.counts[slot]))
            s.failed.store(true);
        hold.lock();
        // Counted even after a failure, when consume is skipped; otherwise the ring would stay
        // full and pushChunk would wait forever.
        ++s.consumed;
        s.changed.notify_all();
    }
}

}  // namespace

#else

struct ChunkPipelineState {
    bool failed = false;
};

#endif

ChunkPipeline::ChunkPipeline() = default;
ChunkPipeline::~ChunkPipeline() {
    // Destroying a joinable std::thread ends the program, so the worker is joined here unless
    // finishPipeline has already run.
    if (state) finishPipeline(*this);
}

void startPipeline(ChunkPipeline& pipeline, std::function<bool(const float*, uint32_t)> consume) {
    pipeline.consume = std::move(consume);
    pipeline.state = std::make_unique<ChunkPipelineState>();
#ifndef _WIN32
    for (auto& b : pipeline.state->buffers) b.resize(2 * size_t(kRenderChunkFrames));
    pipeline.state->worker = std::thread(consumeChunks, std::ref(pipeline));
#endif
}

void pushChunk(ChunkPipeline& pipeline, const float* frames, uint32_t count) {
    ChunkPipelineState& s = *pipeline.state;
#ifndef _WIN32
    std::unique_lock<std::mutex> hold(s.lock);
    // With 11 pushed and 3 consumed all 8 slots are taken, and the next one, 11 % 8 = 3, is the
    // one the worker reads.
    s.changed.wait(hold, [&] { return s.pushed - s.consumed < ChunkPipelineState::kSlots; });
    const uint32_t slot = uint32_t(s.pushed % ChunkPipelineState::kSlots);
    hold.unlock();
    std::copy(frames, frames + 2 * size_t(count), s.buffers[slot].begin());
    s.counts[slot] = count;
    hold.lock();
    ++s.pushed;
    s.changed.notify_all();
#else
    if (!s.failed && !pipeline.consume(frames, count)) s.failed = true;
#endif
}

bool pipelineFailed(const ChunkPipeline& pipeline) {
#ifndef _WIN32
    return pipeline.state->failed.load();
#else
    return pipeline.state->failed;
#endif
}

bool finishPipeline(ChunkPipeline& pipeline) {
#ifndef _WIN32
    ChunkPipelineState& s = *pipeline.state;
    if (s.worker.joinable()) {
        {
            std::lock_guard<std::mutex> hold(s.lock);
            // Set under the lock, so the worker cannot miss it between testing its condition and
            // going to sleep.
            s.closing = true;
        }
        s.changed.notify_all();
        s.worker.join();
    }
#endif
    return !pipelineFailed(pipeline);
}

void runInParallel(int32_t count, const std::function<void(int32_t)>& task) {
#ifndef _WIN32
    // hardware_concurrency may return 0 when the number is unknown.
    const int32_t cores = std::max(1, int32_t(std::thread::hardware_concurrency()));
    std::atomic<int32_t> next{0};
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < std::min(cores, count); ++t) {
        threads.emplace_back([&] {
            // The shared counter gives each index to one thread, and a thread done early takes the
            // next; task must therefore bear being called concurrently.
            for (int32_t i = next++; i < count; i = next++) task(i);
        });
    }
    for (std::thread& t : threads) t.join();
#else
    for (int32_t i = 0; i < count; ++i) task(i);
#endif
}

}  // namespace zorvi
