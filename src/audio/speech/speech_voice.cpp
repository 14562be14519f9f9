#include "audio/speech/speech_voice.h"

namespace zorvi {

void speechSetSampleRate(SpeechVoice&, uint32_t) {}
void speechSetUp(SpeechVoice&) {}
void speechSetTexts(SpeechVoice&, const char* const*) {}
void speechNoteOn(SpeechVoice&) {}
void speechNoteOff(SpeechVoice&) {}
void speechController(SpeechVoice&, int, int) {}
void speechUpdate(SpeechVoice&) {}
void speechRender(SpeechVoice&, float*, int32_t) {}

}  // namespace zorvi
