// The formant voice: the frame table decoded, gains, resonator coefficients,
// the blend between two frames, the noise source, the reset, and the render
// that turns channel 15's sound into speech.
#pragma once

#include <cstdint>

#include "audio/speech/speech_voice.h"

namespace zorvi {

// Decodes the compact frame table (speech_tables.h) into kSpeechFrameCount
// frames.
void decodeSpeechFrames(SpeechFrame* frames);

// Level scale of the frame table: 70 is gain 1, every 6 more doubles it.
float levelToGain(float level);

// Two-pole resonator of centre frequency F and bandwidth W (Hz) whose gain at
// 0 Hz is G.
ResonatorCoeffs resonatorCoefficients(float frequency, float bandwidth, float gain, const SpeechRates& rates);

// The formant set of frame A moved toward frame B by t (t = 0 gives A).
// Frequencies, the fixed ones included, are scaled by the voice's formantScale.
FormantSet blendFrames(const SpeechVoice& voice, int32_t frameA, int32_t frameB, float t);

// Next value of the voice's low-passed noise generator (magnitude below 1).
float speechNoise(SpeechVoice& voice);

// Both formant sets to the pause frame, resonators pointed at currentSet,
// and the sequencer told to read a new token at its next frame start.
void speechReset(SpeechVoice& voice);

// frames: count interleaved stereo pairs (the channel buffer), processed in
// place. Once per tick in which channel 15 sounds.
void speechRender(SpeechVoice& voice, float* frames, int32_t count);

// Recovery (math.h), after speechRender: when a resonator, noise or
// high-pass state is beyond kStateBound, all of them go back to rest (the
// channel strip silences the tick). Returns whether it did.
bool recoverSpeech(SpeechVoice& voice);

}  // namespace zorvi
