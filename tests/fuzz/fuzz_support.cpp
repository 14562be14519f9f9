/*
 * Gives the fuzz targets a check that aborts on failure, an input hash, a playback of accepted
 * images and a fixed MIDI file. renderAcceptedImage takes one player through seed, open, reset,
 * the loaded flag and play, in that order, then renders in irregular pieces and tests each sample.
 * What it finds wrong goes to fuzzCheck, which does not return from a failure.
 */
#include "fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "audio/song/song_player.h"
#include "midi_file.h"

namespace zorvi {

void fuzzCheck(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what.c_str());
    std::abort();
}

uint32_t inputHash(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    return h;
}

void renderAcceptedImage(const uint8_t* image, size_t size, uint64_t songFrames, uint64_t maxFrames,
                         uint32_t pieceSeed) {
    // One player for the whole run, cleared for every input as a fresh
    // static player would be (speech table entries left unset stay null).
    static SongPlayer* const player = static_cast<SongPlayer*>(::operator new(sizeof(SongPlayer)));
    new (player) SongPlayer{};
    player->sampleRate = 44100;
    setSynthSeed(player->synth, true, 0);
    fuzzCheck(openSong(*player, image, size), "the player refuses an image the validator accepts");
    resetSong(*player);
    // Set only once the song is open and reset: the release order lets a thread that acquires the
    // flag see those writes.
    player->songLoaded.store(1, std::memory_order_release);
    playSong(*player);

    constexpr uint32_t kLongestPiece = 3000;
    static float frames[2 * kLongestPiece];
    // The lowest bit is forced on because xorshift never leaves 0. Seed 0 becomes 1, whose first
    // step gives 270369 and so a piece of 1 + 369 = 370 frames.
    uint32_t rng = pieceSeed | 1u;
    uint64_t done = 0;
    while (done < maxFrames) {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        // One value in eight gives a single frame; the others give 1 to 3000, which is as much as
        // the buffer holds.
        uint64_t n = (rng & 7) == 0 ? 1 : 1 + rng % kLongestPiece;
        if (n > maxFrames - done) n = maxFrames - done;
        // Stop once at the song's end to see that the player agrees with it.
        if (done < songFrames && songFrames - done < n) n = songFrames - done;
        renderSong(*player, frames, uint32_t(n));
        for (uint64_t i = 0; i < 2 * n; ++i) {
            if (!std::isfinite(frames[i])) {
                fuzzCheck(false, "sample " + std::to_string(i & 1 ? 1 : 0) + " of frame " +
                                     std::to_string(done + i / 2) + " is not finite");
            }
        }
        done += n;
        if (done == songFrames) {
            // At this frame the final step may be due but not yet taken, so playing with 0 frames
            // to the next step also counts as agreement. Rendering then goes on to maxFrames, past
            // the end.
            const PlayerState state = playerState(*player);
            fuzzCheck(state == PlayerState::finished ||
                          (state == PlayerState::playing && player->sequencer.framesToNextStep == 0),
                      "the song does not end after the " + std::to_string(songFrames) +
                          " frames the validator counts");
        }
    }
    closeSong(*player);
}

const std::vector<uint8_t>& smallMidiFile() {
    static const std::vector<uint8_t> bytes = [] {
        MidiFile midi;
        midi.format = 1;
        midi.division = 96;
        MidiTrack tempo;
        // 0x07A120 is 500000 microseconds a quarter, so the last event, at pulse 96, is half a
        // second in.
        tempo.events.push_back(midiMetaEvent(0, kMetaTempo, {0x07, 0xA1, 0x20}));
        tempo.events.push_back(midiMetaEvent(0, kMetaTimeSignature, {4, 2, 24, 8}));
        midi.tracks.push_back(tempo);
        MidiTrack lead;
        lead.events.push_back(midiChannelEvent(0, MidiKind::controller, 0, 1, 40));
        lead.events.push_back(midiChannelEvent(0, MidiKind::noteOn, 0, 60, 100));
        lead.events.push_back(midiChannelEvent(24, MidiKind::pitchBend, 0, 0, 72));
        lead.events.push_back(midiChannelEvent(48, MidiKind::noteOff, 0, 60, 64));
        lead.events.push_back(midiChannelEvent(48, MidiKind::noteOn, 0, 67, 127));
        lead.events.push_back(midiChannelEvent(96, MidiKind::noteOff, 0, 67, 64));
        midi.tracks.push_back(lead);
        MidiTrack bass;
        bass.events.push_back(midiChannelEvent(0, MidiKind::program, 1, 1, 0));
        bass.events.push_back(midiChannelEvent(0, MidiKind::noteOn, 1, 36, 90));
        bass.events.push_back(midiChannelEvent(12, MidiKind::controller, 1, 7, 100));
        bass.events.push_back(midiChannelEvent(72, MidiKind::noteOff, 1, 36, 0));
        midi.tracks.push_back(bass);
        MidiTrack voice;
        // Channels count from 0 here, so 15 is MIDI channel 16.
        voice.events.push_back(midiChannelEvent(0, MidiKind::noteOn, 15, 57, 100));
        voice.events.push_back(midiChannelEvent(60, MidiKind::noteOff, 15, 57, 64));
        midi.tracks.push_back(voice);
        return writeMidiFile(midi);
    }();
    return bytes;
}

}  // namespace zorvi
