/*
 * Holds the parameter tables and the list of modulation source names, with two lookups that turn a
 * name into its position. Each table row gives a path, a default value and a short description,
 * and the row's position is the number the lookups report. Moving or inserting a row therefore
 * renumbers those after it and changes what a number obtained earlier refers to. Some paths stand
 * in more than one table, so a caller must search the table that belongs to the part being set.
 */
#include "song_params.h"

#include <cstring>

namespace zorvi {

// The defaults make an audible, plain instrument: one saw oscillator through
// no filter, a short percussive-to-sustained envelope, the channel at a
// moderate level with every effect off.
const ParamInfo kVoiceParams[kVoiceParamCount] = {
    {"pan", 64, "0 left, 64 centre, 128 right"},
    {"transpose", 64, "semitones, 64 = none"},
    {"osc1.waveform", 1, "0 off, 1 triSaw, 2 pulse, 3 sine, 4 noise, 5 phaseMod, 6 aux1In, 7 aux2In"},
    {"osc1.oscFlags", 0, "bit 0: ring modulation (multiply into the buffer)"},
    {"osc1.coarse", 64, "semitones, 64 = none"},
    {"osc1.fine", 64, "1/128 semitone steps, 64 = none"},
    {"osc1.shape", 0, "triSaw: 0 falling saw .. 64 triangle; pulse: width; noise: damping"},
    {"osc1.oscLevel", 64, "output gain, value / 128"},
    {"osc2.waveform", 0, "as osc1.waveform"},
    {"osc2.oscFlags", 0, "as osc1.oscFlags"},
    {"osc2.coarse", 64, "semitones, 64 = none"},
    {"osc2.fine", 64, "1/128 semitone steps, 64 = none"},
    {"osc2.shape", 64, "as osc1.shape"},
    {"osc2.oscLevel", 0, "output gain, value / 128"},
    {"osc3.waveform", 0, "as osc1.waveform"},
    {"osc3.oscFlags", 0, "as osc1.oscFlags"},
    {"osc3.coarse", 64, "semitones, 64 = none"},
    {"osc3.fine", 64, "1/128 semitone steps, 64 = none"},
    {"osc3.shape", 64, "as osc1.shape"},
    {"osc3.oscLevel", 0, "output gain, value / 128"},
    {"filter1.filterType", 0, "0 off; state-variable and ladder types from 1"},
    {"filter1.cutoff", 96, "2^(10 (value / 128 - 1)) of the sample rate's range"},
    {"filter1.resonance", 0, "value / 128"},
    {"filter2.filterType", 0, "as filter1.filterType"},
    {"filter2.cutoff", 96, "as filter1.cutoff"},
    {"filter2.resonance", 0, "value / 128"},
    {"filterRouting", 0, "0 single, 2 parallel, any other value serial"},
    {"filterBalance", 64, "parallel mix, 64 = both full"},
    {"shaper.shaperMode", 0, "0 off, 1 soft clip, 2 hard clip, 3 bit crush, 4 sample and hold, 5..15 filter"},
    {"shaper.shaperDrive", 32, "input gain 2^((value - 32) / 16)"},
    {"shaper.shaperParamA", 64, "meaning by mode"},
    {"shaper.shaperParamB", 64, "meaning by mode"},
    {"env1.envAttack", 0, "attack step 2^(7 - 0.09375 value) per tick"},
    {"env1.envDecay", 64, "decay factor 1 - 2^(-11 value / 128) per tick"},
    {"env1.envSustain", 96, "sustain level, 0..128"},
    {"env1.envSustainRate", 64, "64 holds, below decays, above grows"},
    {"env1.envRelease", 64, "release factor 1 - 2^(-11 value / 128) per tick"},
    {"env1.envGain", 100, "the voice's loudness, value / 128"},
    {"env2.envAttack", 0, "as env1.envAttack"},
    {"env2.envDecay", 64, "as env1.envDecay"},
    {"env2.envSustain", 96, "as env1.envSustain"},
    {"env2.envSustainRate", 64, "as env1.envSustainRate"},
    {"env2.envRelease", 64, "as env1.envRelease"},
    {"env2.envGain", 0, "modulation source scale, value / 128"},
    {"lfo1.lfoShape", 0, "waveform number"},
    {"lfo1.lfoKeySync", 0, "1: restart the phase at note-on"},
    {"lfo1.lfoOneShot", 0, "1: run one cycle only"},
    {"lfo1.lfoRate", 64, "phase step 2^(20 + 10 value / 128) per tick"},
    {"lfo1.lfoStartPhase", 0, "phase at key sync, value / 128 of a cycle"},
    {"lfo1.lfoPolarity", 0, "output range selection"},
    {"lfo1.lfoAmount", 0, "output scale"},
    {"lfo2.lfoShape", 0, "as lfo1.lfoShape"},
    {"lfo2.lfoKeySync", 0, "as lfo1.lfoKeySync"},
    {"lfo2.lfoOneShot", 0, "as lfo1.lfoOneShot"},
    {"lfo2.lfoRate", 64, "as lfo1.lfoRate"},
    {"lfo2.lfoStartPhase", 0, "as lfo1.lfoStartPhase"},
    {"lfo2.lfoPolarity", 0, "as lfo1.lfoPolarity"},
    {"lfo2.lfoAmount", 0, "as lfo1.lfoAmount"},
    {"retrigger", 0, "0 none, 1 reset oscillator phases, 2 full reset"},
};

// Several defaults are the neutral point of the formula beside them: shaperDrive 32 gives 2^0 = 1,
// delay.mix 64 gives (64 - 64) / 64 = 0, and outputGain 64 gives 2^0 = 1, with 80 doubling the
// level. The dryLevel of 100 comes to 100 / 128 x 0.6, about 0.47. Changing a default changes the
// sound of each song that leaves the parameter out.
const ParamInfo kChannelParams[kChannelParamCount] = {
    {"dryLevel", 100, "gain into the master bus, value / 128 x 0.6"},
    {"aux1Return", 0, "gain of aux bus 1 added before the chain, value / 128"},
    {"aux2Return", 0, "gain of aux bus 2 added before the chain, value / 128"},
    {"aux1Send", 0, "send to aux bus 1, value / 128 x 0.6"},
    {"aux2Send", 0, "send to aux bus 2, value / 128 x 0.6"},
    {"reverbSend", 0, "send to the reverb, value / 128 x 0.6 x dry gain"},
    {"delaySend", 0, "send to the master delay, value / 128 x 0.6 x dry gain"},
    {"delayFirst", 0, "0: shaper before delay; otherwise delay first"},
    {"bassBoost", 0, "150 Hz low shelf boost; 0 off"},
    {"shaper.shaperMode", 0, "as the voice shaper, run in stereo"},
    {"shaper.shaperDrive", 32, "input gain 2^((value - 32) / 16)"},
    {"shaper.shaperParamA", 64, "meaning by mode"},
    {"shaper.shaperParamB", 64, "meaning by mode"},
    {"delay.mix", 64, "wet gain (value - 64) / 64; 64 off"},
    {"delay.feedback", 0, "feedback gain"},
    {"delay.timeLeft", 32, "left base delay"},
    {"delay.timeRight", 32, "right base delay"},
    {"delay.modRate", 0, "modulation rate"},
    {"delay.modDepth", 0, "modulation depth"},
    {"delay.modPhase", 0, "right modulation phase offset"},
    {"compressor.detector", 0, "0 off, 1 peak, 2 RMS"},
    {"compressor.perChannel", 0, "0 linked, 1 each side on its own"},
    {"compressor.autoMakeup", 0, "1: lift the threshold level to full scale"},
    {"compressor.lookahead", 0, "milliseconds at 44100 Hz"},
    {"compressor.threshold", 64, "8 x 2^(10 (value / 128 - 1)); 64 is 0.25"},
    {"compressor.ratio", 64, "value / 128"},
    {"compressor.attack", 20, "2^(-12 value / 128) per sample"},
    {"compressor.release", 64, "2^(-16 value / 128) per sample"},
    {"compressor.outputGain", 64, "2^((value - 64) / 16); 64 unity"},
};

// The delay and compressor rows repeat paths of the channel table at other positions: delay.mix is
// row 4 here and row 13 there. Defaults can differ as well, as with delay.timeLeft, 64 here and 32
// there. The two masterTone defaults sit at opposite ends of the same curve: highPass 0 gives (1 /
// 128)^2, about 0.00006, and lowPass 127 gives (128 / 128)^2 = 1.
const ParamInfo kGlobalParams[kGlobalParamCount] = {
    {"reverb.reverbTime", 64, "reverb decay"},
    {"reverb.reverbTone", 96, "reverb damping"},
    {"reverb.reverbLowCut", 32, "reverb output high-pass"},
    {"reverb.reverbLevel", 0, "reverb output level; 0 off"},
    {"delay.mix", 64, "master delay wet gain (value - 64) / 64; 64 off"},
    {"delay.feedback", 0, "master delay feedback"},
    {"delay.timeLeft", 64, "master delay left time"},
    {"delay.timeRight", 64, "master delay right time"},
    {"delay.modRate", 0, "master delay modulation rate"},
    {"delay.modDepth", 0, "master delay modulation depth"},
    {"delay.modPhase", 0, "master delay right phase offset"},
    {"masterTone.highPass", 0, "k1 = ((value + 1) / 128)^2"},
    {"masterTone.lowPass", 127, "k2 = ((value + 1) / 128)^2; 127 bypasses"},
    {"compressor.detector", 0, "0 off, 1 peak, 2 RMS"},
    {"compressor.perChannel", 0, "0 linked, 1 each side on its own"},
    {"compressor.autoMakeup", 0, "1: lift the threshold level to full scale"},
    {"compressor.lookahead", 0, "milliseconds at 44100 Hz"},
    {"compressor.threshold", 64, "8 x 2^(10 (value / 128 - 1))"},
    {"compressor.ratio", 64, "value / 128"},
    {"compressor.attack", 20, "2^(-12 value / 128) per sample"},
    {"compressor.release", 64, "2^(-16 value / 128) per sample"},
    {"compressor.outputGain", 64, "2^((value - 64) / 16); 64 unity"},
};

// The position is the source number: velocity is 0, controller1 to controller7 are 1 to 7, env1 is
// 8 and keyTrack is 12. The count has to equal the number of names. With a larger count the array
// would end in null pointers, which findSource() would then compare as strings.
const char* const kSourceNames[kNamedSourceCount] = {
    "velocity",    "controller1", "controller2", "controller3", "controller4", "controller5", "controller6",
    "controller7", "env1",        "env2",        "lfo1",        "lfo2",        "keyTrack",
};

// Searches from the first row and returns the position of the match, so "filter1.cutoff" in the
// voice table gives 21. The paths carry no "voice." or "channel." in front; a destination written
// that way has to lose the prefix before it comes here, or nothing matches. The count must belong
// to the table passed with it, since a larger one reads past the end.
int findParam(const ParamInfo* table, int count, std::string_view path) {
    for (int i = 0; i < count; ++i) {
        // The whole path must match, case included: "cutoff" alone finds nothing. If a path stood
        // twice in one table, the later row could not be reached by name.
        if (path == table[i].path) return i;
    }
    // Row 0 is a valid result, so callers must test for a negative number, not for zero, before
    // they use it as an index.
    return -1;
}

// Gives "env2" the number 9. Only names are understood: a source written as digits, such as "9",
// is not found, so byte values need handling by the caller.
int findSource(std::string_view name) {
    for (int i = 0; i < kNamedSourceCount; ++i) {
        // The string_view comparison looks at the characters, not at the pointers, so the name may
        // come from any buffer and needs no terminator.
        if (name == kSourceNames[i]) return i;
    }
    // As in findParam(), -1 is the only sign of an unknown name, because 0 already means velocity.
    // Stored in a byte unchecked, it would become 255, which is itself a source value a song file
    // can give.
    return -1;
}

}  // namespace zorvi
