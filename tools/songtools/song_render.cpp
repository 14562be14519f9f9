#include "song_render.h"

#include "audio/output/sample_convert.h"

namespace zorvi {

bool startSongRender(SongPlayer& player, const uint8_t* image, size_t size, uint32_t seed,
                     uint32_t mutedChannels) {
    player.sampleRate = kRenderRate;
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

}  // namespace zorvi
