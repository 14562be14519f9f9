// Message dispatch: MIDI-style bytes with running status, ended by 0xFD.
// Each kind (high nibble of the status) has a handler that consumes its own
// data bytes; data bytes are taken as they come, without testing bit 7.
#include "audio/synth/messages.h"

#include "audio/synth/modulation.h"
#include "audio/synth/synth.h"

namespace zorvi {

namespace {

constexpr uint8_t kEndOfMessages = 0xFD;
constexpr uint8_t kSystemReset = 0xFF;
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;
constexpr int32_t kNoVoice = -1;

// data points at the message's first data byte; returns the position after
// the bytes consumed.
using MessageHandler = const uint8_t* (*)(Synth& synth, uint32_t status, const uint8_t* data);

void noteOff(Synth& synth, int32_t channel, uint8_t note) {
    if (channel == kSpeechChannel) speechNoteOff(synth.speechInstance);
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        Voice& voice = synth.voices[v];
        if (synth.voiceChannel[v] == channel && voice.note == note && voice.gate != 0) {
            releaseVoice(voice);
            return;
        }
    }
}

// Below the channel's limit: a free voice, else the oldest released voice of
// any channel, else the oldest voice. One scan; ties go to the lowest index.
int32_t chooseAnyVoice(const Synth& synth) {
    int32_t oldestReleased = kNoVoice;
    int32_t oldest = kNoVoice;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        if (synth.voiceChannel[v] == kFreeVoice) return v;
        uint32_t age = synth.voiceAge[v];
        if (synth.voices[v].gate == 0 &&
            (oldestReleased == kNoVoice || age < synth.voiceAge[oldestReleased])) {
            oldestReleased = v;
        }
        if (oldest == kNoVoice || age < synth.voiceAge[oldest]) oldest = v;
    }
    return oldestReleased != kNoVoice ? oldestReleased : oldest;
}

// At the channel's limit: its oldest released voice, else its oldest voice;
// kNoVoice when the channel has none (a limit of 0).
int32_t chooseChannelVoice(const Synth& synth, int32_t channel) {
    int32_t oldestReleased = kNoVoice;
    int32_t oldest = kNoVoice;
    for (int32_t v = 0; v < kVoiceCount; ++v) {
        if (synth.voiceChannel[v] != channel) continue;
        uint32_t age = synth.voiceAge[v];
        if (synth.voices[v].gate == 0 &&
            (oldestReleased == kNoVoice || age < synth.voiceAge[oldestReleased])) {
            oldestReleased = v;
        }
        if (oldest == kNoVoice || age < synth.voiceAge[oldest]) oldest = v;
    }
    return oldestReleased != kNoVoice ? oldestReleased : oldest;
}

void noteOn(Synth& synth, int32_t channel, uint8_t note, uint8_t velocity) {
    if (velocity == 0) {
        noteOff(synth, channel, note);
        return;
    }
    if (channel == kSpeechChannel) speechNoteOn(synth.speechInstance);

    uint32_t limit = channelInstrument(synth, channel)[kInstrumentVoiceLimit];
    uint32_t count = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v) count += synth.voiceChannel[v] == channel;

    int32_t v = count < limit ? chooseAnyVoice(synth) : chooseChannelVoice(synth, channel);
    if (v == kNoVoice) return;

    synth.voiceChannel[v] = channel;
    synth.lastVoice[channel] = uint32_t(v);
    synth.voiceAge[v] = synth.noteCounter;
    synth.noteCounter += 1;
    // Before startVoice: the routings still see the voice's previous note and
    // velocity; the next tick start recomputes them with the new ones.
    updateVoiceParams(synth, v);
    startVoice(synth.voices[v], note, velocity, synth.rates);
}

const uint8_t* handleNoteOff(Synth& synth, uint32_t status, const uint8_t* data) {
    noteOff(synth, int32_t(status & 15), data[0]);
    return data + 2;
}

const uint8_t* handleNoteOn(Synth& synth, uint32_t status, const uint8_t* data) {
    noteOn(synth, int32_t(status & 15), data[0], data[1]);
    return data + 2;
}

const uint8_t* handleControlChange(Synth& synth, uint32_t status, const uint8_t* data) {
    const int32_t channel = int32_t(status & 15);
    const uint8_t controller = data[0];
    const uint8_t value = data[1];

    if (controller >= 1 && controller <= 7) {
        synth.channelControls[channel][controller] = value;
        if (channel == kSpeechChannel) speechController(synth.speechInstance, controller, value);
    } else if (controller == kAllSoundOff) {
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            if (synth.voiceChannel[v] != channel) continue;
            initVoice(synth.voices[v], synth.seeds);
            synth.voiceChannel[v] = kFreeVoice;
        }
    } else if (controller >= kAllNotesOff) {
        if (channel == kSpeechChannel) speechNoteOff(synth.speechInstance);
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            if (synth.voiceChannel[v] == channel) releaseVoice(synth.voices[v]);
        }
    }
    return data + 2;
}

const uint8_t* handleProgramChange(Synth& synth, uint32_t status, const uint8_t* data) {
    const int32_t channel = int32_t(status & 15);
    const uint8_t program = data[0] & 0x7F;
    uint8_t* controls = synth.channelControls[channel];

    if (program != controls[kControlProgram]) {
        controls[kControlProgram] = program;
        // Freed without release: the voices stop sounding at the next tick.
        for (int32_t v = 0; v < kVoiceCount; ++v) {
            if (synth.voiceChannel[v] == channel) synth.voiceChannel[v] = kFreeVoice;
        }
    }
    for (int32_t c = 1; c <= 6; ++c) controls[c] = 0;
    return data + 1;
}

const uint8_t* handleIgnoredOneByte(Synth&, uint32_t, const uint8_t* data) { return data + 1; }

const uint8_t* handleIgnoredTwoBytes(Synth&, uint32_t, const uint8_t* data) { return data + 2; }

const uint8_t* handleSystem(Synth& synth, uint32_t status, const uint8_t* data) {
    if (status == kSystemReset) {
        // The reset clears the running status, so a data byte after it ends
        // the stream.
        const uint8_t* bank = synth.bank;
        const uint32_t sampleRate = synth.sampleRate;
        initSynth(synth, bank, sampleRate);
        return data;
    }
    // Other system messages carry no meaning here; skip any bytes that follow
    // them up to the next status so running status cannot repeat them forever.
    while ((*data & 0x80) == 0) ++data;
    return data;
}

// Indexed by the status's high nibble minus 8.
constexpr MessageHandler kHandlers[8] = {
    handleNoteOff,          // 0x80 note off
    handleNoteOn,           // 0x90 note on
    handleIgnoredTwoBytes,  // 0xA0 key pressure
    handleControlChange,    // 0xB0 control change
    handleProgramChange,    // 0xC0 program change
    handleIgnoredOneByte,   // 0xD0 channel pressure
    handleIgnoredTwoBytes,  // 0xE0 pitch bend
    handleSystem,           // 0xF0 system
};

}  // namespace

void processMessages(Synth& synth, const uint8_t* messages) {
    uint32_t callerMode = enterSynthFloatMode();

    const uint8_t* pos = messages;
    for (;;) {
        uint8_t b = *pos;
        if (b & 0x80) {
            if (b == kEndOfMessages) break;
            synth.runningStatus = b;
            ++pos;
        }
        if (synth.runningStatus == 0) break;
        const uint32_t status = synth.runningStatus;
        pos = kHandlers[(status >> 4) & 7](synth, status, pos);
    }

    leaveSynthFloatMode(callerMode);
}

}  // namespace zorvi
