// What the DISTRHO Plugin Framework builds of Zorvi Synth (it reads this file
// by this name): a stereo instrument with MIDI input, its sound design as
// state, no custom editor.
#pragma once

#define DISTRHO_PLUGIN_BRAND "Zorvi"
#define DISTRHO_PLUGIN_NAME "Zorvi Synth"
#define DISTRHO_PLUGIN_URI "urn:zorvi:synth"
#define DISTRHO_PLUGIN_CLAP_ID "zorvi.synth"
// State keys are urn:zorvi:synth#design and so on.
#define DISTRHO_PLUGIN_LV2_STATE_PREFIX "urn:zorvi:synth#"

#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1

#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth|Stereo"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
