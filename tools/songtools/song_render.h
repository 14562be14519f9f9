// Offline playback of a song image, as the program plays it: the player set up
// the way the program's start-up sets it up, rendered in chunks like the sound
// output's fills, and the float frames converted to the output's 16-bit
// samples. Shared by `zorvi-song render` and the capture tool, so that both
// give the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/song/song_player.h"

namespace zorvi {

inline constexpr uint32_t kRenderRate = 44100;
inline constexpr uint32_t kRenderChunkFrames = 4096;

// Sample rate 44100, the LFO seeds from `seed` on, the muted channels (bit c:
// 0-based channel c), then open, reset and play. The image must have passed
// validateSongImage and must outlive the player's use of it. Returns false
// when the player does not accept it.
bool startSongRender(SongPlayer& player, const uint8_t* image, size_t size, uint32_t seed,
                     uint32_t mutedChannels);

// count interleaved stereo frames as the sound output converts them.
void toOutputSamples(const float* frames, uint32_t count, int16_t* samples);

// Processor time of the calling thread, in seconds: what the synthesizer
// costs, whatever other threads do meanwhile.
double threadSeconds();

// What a render does with its frames after the synthesizer (conversion,
// writing, measuring), on a thread of its own beside the next chunks'
// synthesis. Chunks are taken in order; the render waits only when all
// buffers are full. Without threads (the Windows build) the work is done at
// once in pushChunk.
struct ChunkPipelineState;
struct ChunkPipeline {
    // consume(frames, count) returns false on a failure: later chunks are
    // then dropped and failed() turns true.
    std::function<bool(const float*, uint32_t)> consume;
    std::unique_ptr<ChunkPipelineState> state;
    ChunkPipeline();
    ~ChunkPipeline();
};

void startPipeline(ChunkPipeline& pipeline, std::function<bool(const float*, uint32_t)> consume);
// count <= kRenderChunkFrames interleaved stereo frames, copied.
void pushChunk(ChunkPipeline& pipeline, const float* frames, uint32_t count);
bool pipelineFailed(const ChunkPipeline& pipeline);
// Waits until every chunk pushed has been consumed; returns !failed.
bool finishPipeline(ChunkPipeline& pipeline);

// Runs task(0) .. task(count - 1), several at a time on as many threads as
// the machine has cores (one after another without threads).
void runInParallel(int32_t count, const std::function<void(int32_t)>& task);

}  // namespace zorvi
