// Voice oscillator: eight waveforms selected by number (off, band-limited
// triangle-to-saw, band-limited pulse, sine, resonant noise, phase-modulated
// sine, and two inputs from the stereo aux buses). An oscillator adds into,
// multiplies into (ring modulation) or replaces the voice's mono work buffer.
#pragma once

#include <cstdint>

#include "audio/voice/math.h"

namespace zorvi {

enum OscillatorWaveform : int32_t {
    kWaveOff = 0,
    kWaveTriSaw = 1,
    kWavePulse = 2,
    kWaveSine = 3,
    kWaveNoise = 4,
    kWavePhaseMod = 5,
    kWaveAux1In = 6,
    kWaveAux2In = 7,
};

inline constexpr int32_t kOscRingMod = 1;  // oscFlags bit: multiply into the buffer

// The values setOscillator reads (0..128 each).
inline constexpr int32_t kOscWaveform = 0;
inline constexpr int32_t kOscFlags = 1;
inline constexpr int32_t kOscCoarse = 2;  // semitones, 64 = none
inline constexpr int32_t kOscFine = 3;    // 1/128 semitone steps, 64 = none
inline constexpr int32_t kOscShape = 4;
inline constexpr int32_t kOscLevel = 5;
inline constexpr int32_t kOscillatorParamCount = 6;

struct Oscillator {
    int32_t waveform;       // low three bits select the waveform
    int32_t oscFlags;       // kOscRingMod
    uint32_t phase;         // 2^32 is one period
    int32_t increment;      // phase advance per sample, added as uint32
    uint32_t shapePoint;    // triSaw breakpoint / pulse width, as a phase
    float noiseFreq;        // noise filter frequency coefficient
    float noiseDamping;     // noise filter damping
    uint32_t noiseSeed;     // noise generator state
    float level;            // output gain
    float noiseLow;         // noise filter low-pass state
    float noiseBand;        // noise filter band-pass state
    float note;             // voice note plus transpose, written by the voice
    float detune;           // coarse plus fine, semitones
    Remembered pitchCurve;  // updatePitch's conversions
    Remembered noiseCurve;
};

// index: 0, 1 or 2, the oscillator's place in the voice (picks the noise seed).
// Sets phase and the noise filter states to 0 and the slot's noise seed, and
// nothing else: at a full retrigger the voice has already written note and
// the settings, and updatePitch follows.
void initOscillator(Oscillator& osc, int32_t index);

// Recovery (math.h): the noise filter's states.
bool oscillatorBeyondBound(const Oscillator& osc);
void clearOscillatorState(Oscillator& osc);

// q: kOscillatorParamCount values; then updatePitch. Every tick.
void setOscillator(Oscillator& osc, const float* q, const RateConstants& rates);

// The conversions of setOscillator.
inline float oscillatorDetune(float coarse, float fine) { return (coarse - 64.0f) + (fine - 64.0f) / 128.0f; }
// Breakpoint of the triangle-to-saw morph and pulse width, as a phase;
// shape 128 lands on 2^32, which wraps to 0.
inline uint32_t oscillatorShapePoint(float shape) { return 2u * roundToUint(shape / 128.0f * 2147483648.0f); }
inline float oscillatorLevel(float level) { return level / 128.0f; }

// Recomputes increment and noise frequency from note and detune. Increments
// of 2^31 and more are held at 2^31 (two samples per period).
void updatePitch(Oscillator& osc, const RateConstants& rates);

// Renders count samples (count = tickLength) into buffer, the voice's mono
// work buffer, which holds the sum of the earlier oscillators of the voice
// (zero for the first one). Depending on the waveform the oscillator adds
// into it, replaces it (phaseMod, aux1In, aux2In) or, with kOscRingMod,
// multiplies into it; waveform off leaves buffer and phase alone.
// auxBus1, auxBus2: this tick's stereo interleaved aux buses (L, R per frame,
// at least count frames each), read only by the aux1In / aux2In waveforms; a
// caller that has no bus may pass nullptr as long as no oscillator selects
// that waveform.
void renderOscillator(Oscillator& osc, float* buffer, const float* auxBus1, const float* auxBus2,
                      int32_t count);

// renderOscillator for oscCount oscillators, oscillator k into buffers[k];
// those of one waveform run side by side, each giving exactly what
// renderOscillator gives it alone. No two may share a buffer.
void renderOscillators(Oscillator* const* oscs, float* const* buffers, int32_t oscCount, const float* auxBus1,
                       const float* auxBus2, int32_t count);

// Where the eight-lane forms run and the processor has AVX-512, the sines
// take their double steps eight to a register. setWideDoubleSteps(false)
// keeps them in pairs of four-double registers (the tests run both);
// setWideDoubleSteps(true) has no effect where AVX-512 is missing. Not to be
// changed while a render runs.
void setWideDoubleSteps(bool on);

}  // namespace zorvi
