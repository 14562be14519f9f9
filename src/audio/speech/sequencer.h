// The phoneme-text sequencer of the speech voice: reads the current text
// token by token, with duration factors and the wait markers, and moves the
// voice's target formant set from frame to frame.
#pragma once

#include "audio/speech/speech_voice.h"

namespace zorvi {

// Once per tick, before the tick's audio: advances the phoneme sequencer.
void speechUpdate(SpeechVoice& voice);

}  // namespace zorvi
