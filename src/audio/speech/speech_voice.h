// The formant speech voice of channel 15: a phoneme-text sequencer that picks
// frames of the speech frame table once per tick (sequencer.h), and a formant
// filter bank that turns channel 15's own sound into speech (formant.h).
// This header holds the voice's records and the hooks through which the
// synth's set-up and message handling drive it.
#pragma once

#include <cstdint>

namespace zorvi {

inline constexpr int32_t kSpeechFrameCount = 69;
inline constexpr int32_t kSpeechFrameFields = 19;
inline constexpr int32_t kPhonemeCount = 52;
inline constexpr int32_t kSpeechTextSlots = 64;
inline constexpr int32_t kSpeechResonators = 7;
inline constexpr int32_t kPauseFrame = 18;
inline constexpr int32_t kPausePhoneme = 51;
inline constexpr uint8_t kNoFrame = 0xFF;

// One frame of the speech frame table. Frequencies and widths in Hz, levels
// on the levelToGain scale (70 is gain 1, every 6 more doubles it).
struct SpeechFrame {
    float f1Freq;
    float f1Width;
    float f2Freq;
    float f2Width;
    float f3Freq;
    float f3Width;
    float nasalFreq;
    float voicingLevel;
    float aspirationLevel;
    float fricationLevel;
    float bypassLevel;
    float f1Level;
    float f2Level;
    float f3Level;
    float f4Level;
    float nasalLevel;
    float highLevel;
    float duration;  // length in sequencer steps
    float rank;      // blend rank
};

struct PhonemeEntry {
    char name[4];       // one to three lowercase characters, zero padded
    uint8_t frames[4];  // frame numbers, kNoFrame ends a shorter list
};

struct ResonatorCoeffs {
    float a;
    float b;
    float c;
};

// Two-pole resonator: y = c y2 + b y1 + a x.
struct Resonator {
    const ResonatorCoeffs* coeffs;
    float y1;
    float y2;
};

// Everything the formant filter bank needs for one tick: the coefficients of
// resonators 0..6, then the four source gains.
struct FormantSet {
    ResonatorCoeffs resonators[kSpeechResonators];
    float voicingGain;
    float aspirationGain;
    float fricationGain;
    float bypassGain;
};
inline constexpr int32_t kFormantSetValues = 25;
static_assert(sizeof(FormantSet) == kFormantSetValues * sizeof(float));

struct SpeechRates {
    float twoPiOverRate;    // 2 pi / sampleRate
    float minusPiOverRate;  // -pi / sampleRate
};

struct SpeechVoice {
    FormantSet currentSet;
    FormantSet targetSet;
    Resonator resonators[kSpeechResonators];
    float previousSource;
    const char* speechTexts[kSpeechTextSlots];
    float formantScale;
    int32_t ticksPerStep;
    uint32_t speechNoiseSeed;
    float speechNoiseState;

    // Sequencer state.
    int32_t tickCount;  // updates left in the present step
    int32_t frameSlot;  // position 0..3 in the phoneme's frame list
    int32_t stepsLeft;  // steps left in the current frame after this one
    int32_t phoneme;    // entry number in the phoneme table
    int32_t durationFactor;
    float blendStep;        // 1 / (steps of the current frame * ticksPerStep)
    const char* textStart;  // null: no text, updates do nothing
    const char* textPos;
    int32_t previousFrame;
    int32_t currentFrame;
    bool waitNoteOn;
    bool waitNoteOff;

    float highpass1;
    float highpass2;
    Resonator outputFilter;

    // Made at set-up and kept. They live in the voice rather than in
    // process-wide statics so that every voice is self-contained.
    ResonatorCoeffs outputCoeffs;
    SpeechRates rates;
    SpeechFrame frames[kSpeechFrameCount];
};

// Synth hooks. The synth clears the whole record before speechSetSampleRate.
void speechSetSampleRate(SpeechVoice& voice, uint32_t sampleRate);
void speechSetUp(SpeechVoice& voice);
// table: the song's 256 text pointers; slots 0..63 are taken over.
void speechSetTexts(SpeechVoice& voice, const char* const* table);
void speechNoteOn(SpeechVoice& voice);
void speechNoteOff(SpeechVoice& voice);
void speechController(SpeechVoice& voice, int number, int value);

}  // namespace zorvi
