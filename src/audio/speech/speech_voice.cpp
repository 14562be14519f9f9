#include "audio/speech/speech_voice.h"

#include "audio/speech/formant.h"
#include "audio/speech/speech_tables.h"
#include "audio/voice/math.h"

namespace zorvi {

namespace {

// What an empty text slot speaks: the pause frame over and over.
constexpr const char* kEmptyText = "";

inline const char* textOrEmpty(const char* text) { return text != nullptr ? text : kEmptyText; }

}  // namespace

void speechSetSampleRate(SpeechVoice& voice, uint32_t sampleRate) {
    // pi is 4 arctan(1) in double precision; the quotients are formed there
    // and stored as float32.
    const double pi = 3.14159265358979323846;
    const double rate = static_cast<double>(static_cast<int32_t>(sampleRate));
    voice.rates.twoPiOverRate = static_cast<float>(2.0 * pi / rate);
    voice.rates.minusPiOverRate = static_cast<float>(-pi / rate);
}

void speechSetUp(SpeechVoice& voice) {
    decodeSpeechFrames(voice.frames);
    // formantScale is still 0 here, so both sets have every resonator at
    // 0 Hz; the pause frame's gains keep them inaudible.
    speechReset(voice);
    voice.formantScale = 1.0f;
    voice.ticksPerStep = 3;
    voice.textStart = textOrEmpty(voice.speechTexts[0]);
    voice.textPos = voice.textStart;
    voice.previousSource = 0.0f;
    voice.outputCoeffs = resonatorCoefficients(12000.0f, 4000.0f, 2.0f, voice.rates);
}

void speechSetTexts(SpeechVoice& voice, const char* const* table) {
    for (int32_t i = 0; i < kSpeechTextSlots; ++i) {
        voice.speechTexts[i] = table[i];
    }
    // An empty slot 0 leaves the voice without text until controller 4
    // picks one.
    voice.textStart = voice.speechTexts[0];
    voice.textPos = voice.textStart;
}

void speechNoteOn(SpeechVoice& voice) { voice.waitNoteOn = false; }

void speechNoteOff(SpeechVoice& voice) { voice.waitNoteOff = false; }

void speechController(SpeechVoice& voice, int number, int value) {
    if (value < 0 || value > 127) {
        return;
    }
    if (number == 4) {
        if (value <= 62) {
            // The frame in progress runs out its steps and a pending wait
            // still holds before the new text is read.
            speechReset(voice);
            voice.textStart = textOrEmpty(voice.speechTexts[value]);
            voice.textPos = voice.textStart;
        } else {
            voice.ticksPerStep = value - 63;
        }
    } else if (number == 5) {
        voice.formantScale = exp2(static_cast<float>(value - 64) * 0.0078125f);
    }
}

}  // namespace zorvi
