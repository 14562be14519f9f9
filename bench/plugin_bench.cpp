// Cost of Zorvi Synth as a plugin beside the offline render of the same song:
// 64 voices held on 16 channels (the shipped instruments, see voicesSong in
// tests/plugin/plugin_songs.h) for 8 seconds.
//
//   BM_OfflineRender          the song player, as zorvi-song render runs it,
//                             in 256-frame pieces
//   BM_PluginBlocks/rate      the plugin's processing (what the host's audio
//                             thread calls) in blocks of 256 frames, MIDI
//                             events at their frames; at 48000 Hz with the
//                             resampler
//
// Counters: x_realtime = seconds of audio per second of one core;
// per_block = time per 256-frame block; voices = average allocated voices.
// At 44100 Hz the plugin should cost what the offline render costs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "audio/song/song_player.h"
#include "host_midi.h"
#include "plugin/plugin_songs.h"
#include "synth_plugin.h"

namespace zorvi {
namespace {

constexpr uint32_t kSeconds = 8;
constexpr uint32_t kBlock = 256;

const SongRecord& song() {
    static const SongRecord record = plugin_test::voicesSong(plugin_test::shippedDesign(), kSeconds);
    return record;
}

double allocatedVoices(const Synth& synth) {
    int32_t n = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v) n += synth.voiceChannel[v] != kFreeVoice;
    return n;
}

void BM_OfflineRender(benchmark::State& state) {
    const std::vector<uint8_t> image = writeSongImage(song());
    auto player = std::make_unique<SongPlayer>();
    player->sampleRate = kSynthRate;
    setSynthSeed(player->synth, true, 0);
    openSong(*player, image.data(), image.size());
    resetSong(*player);
    player->songLoaded.store(1);
    std::vector<float> out(2 * kBlock);
    const uint64_t frames = uint64_t(kSeconds) * kSynthRate;
    double voices = 0;
    uint64_t blocks = 0;
    for (auto _ : state) {
        playSong(*player);
        for (uint64_t done = 0; done < frames; done += kBlock) {
            renderSong(*player, out.data(), kBlock);
            voices += allocatedVoices(player->synth);
            ++blocks;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(double(blocks * kBlock) / kSynthRate, benchmark::Counter::kIsRate);
    state.counters["per_block"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = voices / double(blocks ? blocks : 1);
}
BENCHMARK(BM_OfflineRender)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_PluginBlocks(benchmark::State& state) {
    const uint32_t rate = uint32_t(state.range(0));
    const SongSettings design = plugin_test::shippedDesign();
    const std::string toml = plugin_test::songToml(song(), design.hasSpeech, "voices.mid");
    const std::vector<TimedMessage> midi = timedMessages(songToMidi(song()), rate);
    auto plugin = std::make_unique<SynthPlugin>();
    initSynthPlugin(*plugin);
    loadDesignText(*plugin, toml, "voices.toml");
    std::vector<float> left(kBlock), right(kBlock);
    std::vector<HostMidiEvent> events;
    const uint64_t frames = uint64_t(kSeconds) * rate;
    double voices = 0;
    uint64_t blocks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        activateSynthPlugin(*plugin, double(rate));  // the song from its start
        state.ResumeTiming();
        size_t next = 0;
        for (uint64_t done = 0; done < frames; done += kBlock) {
            events.clear();
            for (; next < midi.size() && midi[next].frame < done + kBlock; ++next)
                events.push_back({uint32_t(midi[next].frame - done), midi[next].size, midi[next].bytes});
            runSynthPlugin(*plugin, events.data(), uint32_t(events.size()), left.data(), right.data(),
                           kBlock);
            voices += allocatedVoices(*plugin->synth);
            ++blocks;
        }
        benchmark::DoNotOptimize(left.data());
    }
    closeSynthPlugin(*plugin);
    state.counters["x_realtime"] =
        benchmark::Counter(double(blocks * kBlock) / rate, benchmark::Counter::kIsRate);
    state.counters["per_block"] =
        benchmark::Counter(double(blocks), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["voices"] = voices / double(blocks ? blocks : 1);
}
BENCHMARK(BM_PluginBlocks)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
}  // namespace zorvi

BENCHMARK_MAIN();
