// A speech voice set up as the synth and the song player leave it.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "audio/speech/formant.h"
#include "audio/speech/sequencer.h"
#include "audio/speech/speech_voice.h"

namespace zorvi {

inline std::unique_ptr<SpeechVoice> makeSpeechVoice(std::vector<const char*> texts = {}) {
    auto voice = std::make_unique<SpeechVoice>();  // cleared, as the synth does
    speechSetSampleRate(*voice, 44100);
    speechSetUp(*voice);
    const char* table[256] = {};
    for (size_t i = 0; i < texts.size(); ++i) table[i] = texts[i];
    speechSetTexts(*voice, table);
    return voice;
}

inline bool sameSet(const FormantSet& a, const FormantSet& b) {
    return std::memcmp(&a, &b, sizeof(FormantSet)) == 0;
}

struct PlayedFrame {
    int frame;
    int updates;
};

// Runs updates and lists the frames they start, with the updates each one
// lasted, until a wait marker is read or maxUpdates have run.
inline std::vector<PlayedFrame> playFrames(SpeechVoice& voice, int maxUpdates) {
    std::vector<PlayedFrame> played;
    for (int i = 0; i < maxUpdates; ++i) {
        const bool starts = voice.tickCount <= 0 && voice.stepsLeft <= 0;
        speechUpdate(voice);
        if (voice.waitNoteOn || voice.waitNoteOff) break;
        if (starts) played.push_back({voice.currentFrame, 0});
        played.back().updates += 1;
    }
    return played;
}

}  // namespace zorvi
