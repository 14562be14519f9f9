// The phoneme-text sequencer: once per tick it advances through the text's
// phonemes and their frames and sets the voice's target formant set.
#include "audio/speech/sequencer.h"

#include <cmath>

#include "audio/speech/formant.h"
#include "audio/speech/speech_tables.h"
#include "audio/voice/math.h"

namespace zorvi {

namespace {

// Keeps steps * ticksPerStep inside int32 however many digits a text writes.
constexpr int32_t kMaxDurationFactor = 1000000;

inline bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Letters compare without regard to case. A name never continues past the
// text's terminator, since 0 | 0x20 is no letter.
bool nameMatches(const char* text, const char* name) {
    for (int32_t i = 0; i < 4 && name[i] != 0; ++i) {
        if ((static_cast<unsigned char>(text[i]) | 0x20) != (static_cast<unsigned char>(name[i]) | 0x20)) {
            return false;
        }
    }
    return true;
}

int32_t nameLength(const char* name) {
    int32_t n = 0;
    while (n < 4 && name[n] != 0) {
        ++n;
    }
    return n;
}

// An optional number, then a phoneme name; anything that begins no name is
// one character of pause. Digits directly before the terminator give a pause
// too, and the terminator is left to be read as the end of the text.
void readToken(SpeechVoice& voice) {
    const char* p = voice.textPos;
    int32_t number = 0;
    while (isDigit(static_cast<unsigned char>(*p))) {
        number = number * 10 + (*p - '0');
        if (number > kMaxDurationFactor) {
            number = kMaxDurationFactor;
        }
        ++p;
    }
    voice.durationFactor = number == 0 ? 1 : number;
    voice.phoneme = kPausePhoneme;
    for (int32_t e = 0; e < kPausePhoneme; ++e) {
        const char* name = kPhonemeTable[e].name;
        if (nameMatches(p, name)) {
            voice.phoneme = e;
            p += nameLength(name);
            break;
        }
    }
    if (voice.phoneme == kPausePhoneme && *p != 0) {
        ++p;
    }
    voice.textPos = p;
    voice.frameSlot = 0;
}

void startFrame(SpeechVoice& voice, int32_t ticksPerStep) {
    voice.previousFrame = voice.currentFrame;
    voice.currentFrame = kPhonemeTable[voice.phoneme].frames[voice.frameSlot];
    const float length = static_cast<float>(voice.durationFactor) * voice.frames[voice.currentFrame].duration;
    int32_t steps = roundToInt(length);
    if (steps == 0) {
        steps = 1;
    }
    voice.blendStep = 1.0f / static_cast<float>(steps * ticksPerStep);
    voice.stepsLeft = steps - 1;
}

// Moves on to the next frame: the phoneme's next one, or the first of the
// next token. False when a wait marker was read instead.
bool nextFrame(SpeechVoice& voice, int32_t ticksPerStep) {
    voice.frameSlot = voice.frameSlot + 1;
    if (voice.frameSlot < 4 && kPhonemeTable[voice.phoneme].frames[voice.frameSlot] != kNoFrame) {
        startFrame(voice, ticksPerStep);
        return true;
    }
    const char c = *voice.textPos;
    if (c == 0) {
        // Back to the start. The first step of this frame lasts one update.
        voice.durationFactor = 1;
        voice.tickCount = 1;
        voice.phoneme = kPausePhoneme;
        voice.frameSlot = 0;
        voice.textPos = voice.textStart;
        const char first = *voice.textStart;
        // A marker at the start is read only after one pause frame, so a
        // text that begins with a wait cannot loop on it without a pause.
        if (first != 0 && first != '!' && first != '_') {
            readToken(voice);
        }
    } else if (c == '!' || c == '_') {
        if (c == '!') {
            voice.waitNoteOn = true;
        } else {
            voice.waitNoteOff = true;
        }
        voice.textPos = voice.textPos + 1;
        voice.stepsLeft = 0;
        voice.tickCount = 0;
        return false;
    } else {
        readToken(voice);
    }
    startFrame(voice, ticksPerStep);
    return true;
}

}  // namespace

void speechUpdate(SpeechVoice& voice) {
    if (voice.waitNoteOff || voice.waitNoteOn || voice.textStart == nullptr) {
        return;
    }
    // A step of no updates has no length; it is taken as one update.
    const int32_t ticksPerStep = voice.ticksPerStep > 0 ? voice.ticksPerStep : 1;
    if (voice.tickCount <= 0) {
        voice.tickCount = ticksPerStep;
        if (voice.stepsLeft > 0) {
            voice.stepsLeft = voice.stepsLeft - 1;
        } else if (!nextFrame(voice, ticksPerStep)) {
            return;
        }
    }

    voice.tickCount = voice.tickCount - 1;
    float t = static_cast<float>(voice.stepsLeft * ticksPerStep + voice.tickCount) * voice.blendStep;
    // A speed change in mid-frame leaves blendStep from the old step length,
    // and a longer step would carry the position past the previous frame.
    // Extrapolated bandwidths can turn negative and make the resonators
    // unstable, so the blend stops at the previous frame.
    if (t > 1.0f) {
        t = 1.0f;
    }
    const float rankPrevious = voice.frames[voice.previousFrame].rank;
    const float rankCurrent = voice.frames[voice.currentFrame].rank;
    // The rank ratio bends the path: a frame of higher rank than the one
    // before keeps close to it until late; frames far apart in rank switch
    // at once.
    const float shaped = t == 0.0f ? 0.0f : exactPow(t, rankPrevious / rankCurrent);
    const int32_t other =
        std::fabs(rankPrevious - rankCurrent) > 8.0f ? voice.currentFrame : voice.previousFrame;
    voice.targetSet = blendFrames(voice, voice.currentFrame, other, shaped);
}

}  // namespace zorvi
