// Message parsing and voice allocation.
#include <gtest/gtest.h>

#include "synth/synth_fixture.h"

namespace zorvi::test {
namespace {

// Program 0: limit 1, program 1: limit 4, program 2: limit 64, program 3:
// limit 0, program 4: limit 16.
std::vector<InstrumentRecord> allocationBank() {
    // A program's number is its position here. Channels that get no program change play program 0,
    // so tests that skip 0xC0 work with a limit of one voice.
    return {plainInstrument(1), plainInstrument(4), plainInstrument(64), plainInstrument(0),
            plainInstrument(16)};
}

// Released voices are counted too: a voice keeps its channel through the release and loses it only
// when freed or taken by another channel.
int32_t countVoicesOf(const SynthFixture& f, int32_t channel) {
    int32_t n = 0;
    for (int32_t v = 0; v < kVoiceCount; ++v) n += f.channelOf(v) == channel;
    return n;
}

TEST(VoiceAllocation, LimitOneReusesTheChannelsOnlyVoiceWithANewAge) {
    SynthFixture f(allocationBank());
    f.send({0x90, 60, 100});
    f.send({0x90, 62, 100});
    EXPECT_EQ(f.channelOf(0), 0);
    EXPECT_EQ(f.synth->voices[0].note, 62);
    // A voice's age is the value of noteCounter before the note increments it. The first note got
    // 0, the second gets 1 and leaves the counter at 2, so a smaller age means an older note.
    EXPECT_EQ(f.synth->voiceAge[0], 1u);
    EXPECT_EQ(f.synth->noteCounter, 2u);
    for (int32_t v = 1; v < kVoiceCount; ++v) EXPECT_EQ(f.channelOf(v), kFreeVoice) << v;
}

// Limit 4: four notes take voices 0..3; the fifth steals the channel's oldest
// released voice, or its oldest voice when all are held.
TEST(VoiceAllocation, AtTheLimitStealsOldestReleasedElseOldest) {
    struct Case {
        const char* name;
        std::vector<uint8_t> releases;  // notes released before the fifth note
        int32_t expected;
    };
    // Note 60 + v plays on voice v with age v. Releasing 63 and then 61 leaves voices 3 and 1
    // released, and voice 1 is expected although it was released last: age counts from the note
    // on, not from the release.
    const Case cases[] = {
        {"all held", {}, 0},
        {"one released", {62}, 2},
        {"two released, the older wins", {63, 61}, 1},
        {"newest released", {63}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthFixture f(allocationBank());
        // Program 1 has to be chosen first, as the default limit of one would put all four notes
        // on voice 0. The four pairs share one 0x90 status.
        f.send({0xC0, 1, 0x90, 60, 100, 61, 100, 62, 100, 63, 100});
        for (int32_t v = 0; v < 4; ++v) EXPECT_EQ(f.channelOf(v), 0);
        for (uint8_t note : c.releases) f.send({0x80, note, 64});
        f.send({0x90, 70, 100});
        EXPECT_EQ(f.synth->voices[c.expected].note, 70);
        EXPECT_TRUE(f.held(c.expected));
        EXPECT_EQ(f.synth->voiceAge[c.expected], 4u);
        EXPECT_EQ(f.synth->lastVoice[0], uint32_t(c.expected));
        // The count stays at four and voice 4 stays free, so the channel's limit forces a steal
        // even while unused voices remain.
        EXPECT_EQ(countVoicesOf(f, 0), 4);
        EXPECT_EQ(f.channelOf(4), kFreeVoice);
    }
}

// All 64 voices busy (channels 0 and 1), channel 2 below its limit plays.
TEST(VoiceAllocation, AllBusyTakesOldestReleasedOfAnyChannelElseOldest) {
    struct Case {
        const char* name;
        bool releaseSome;
        int32_t expected;
    };
    // The notes released below are 25 on channel 1 (voice 51), then 20 and 30 on channel 0 (voices
    // 40 and 60). Voice 40 has the lowest age of the three. With nothing released, voice 0 is the
    // oldest of all.
    const Case cases[] = {{"released voices exist", true, 40}, {"every voice held", false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthFixture f(allocationBank());
        // Channels 0 and 1 need the limit of 64 to fill the pool with 32 notes each. Channel 2 has
        // a limit of 16 and no voices yet, so its own limit plays no part in the choice.
        f.send({0xC0, 2, 0xC1, 2, 0xC2, 4});
        for (uint8_t i = 0; i < 32; ++i) f.send({0x90, uint8_t(i), 100, 0x91, uint8_t(i), 100});
        // Voice 2i is channel 0's note i, voice 2i + 1 channel 1's note i.
        if (c.releaseSome) f.send({0x81, 25, 0, 0x80, 20, 0, 0x80, 30, 0});
        EXPECT_EQ(countVoicesOf(f, 0) + countVoicesOf(f, 1), 64);
        f.send({0x92, 100, 100});
        EXPECT_EQ(f.channelOf(c.expected), 2);
        EXPECT_EQ(f.synth->voices[c.expected].note, 100);
    }
}

TEST(VoiceAllocation, ZeroLimitTakesNoVoice) {
    SynthFixture f(allocationBank());
    f.synth->speechInstance.waitNoteOn = true;
    f.send({0xC0, 3, 0x90, 60, 100, 0xCF, 3, 0x9F, 60, 100});
    EXPECT_EQ(countVoicesOf(f, 0), 0);
    EXPECT_EQ(countVoicesOf(f, 15), 0);
    // A refused note does not advance noteCounter, so it uses up no age.
    EXPECT_EQ(f.synth->noteCounter, 0u);
    // The speech voice still hears the note on of channel 15.
    EXPECT_FALSE(f.synth->speechInstance.waitNoteOn);
}

TEST(VoiceAllocation, SpeechChannelNoteOnAlsoTakesAVoice) {
    SynthFixture f(allocationBank());
    f.synth->speechInstance.waitNoteOn = true;
    f.synth->speechInstance.waitNoteOff = true;
    f.send({0x9F, 60, 100});
    EXPECT_FALSE(f.synth->speechInstance.waitNoteOn);
    // A note on clears only waitNoteOn. The wait for a note off lasts until the velocity 0 message
    // below, which counts as a note off here as well.
    EXPECT_TRUE(f.synth->speechInstance.waitNoteOff);
    EXPECT_EQ(f.channelOf(0), 15);
    f.send({0x9F, 60, 0});
    EXPECT_FALSE(f.synth->speechInstance.waitNoteOff);
}

// Channel 15's notes and controllers also drive the speech voice; other
// channels never reach it.
TEST(SpeechHooks, ChannelFifteenNotesAndControllersReachTheSpeechVoice) {
    SynthFixture f(allocationBank());
    SpeechVoice& speech = speechInstance(*f.synth);
    const int32_t ticksPerStep = speech.ticksPerStep;
    // Besides showing that channel 14 leaves the speech rate alone, this note occupies voice 0,
    // which the last check needs.
    f.send({0xBE, 4, 70, 0x9E, 60, 100});
    EXPECT_EQ(speech.ticksPerStep, ticksPerStep);

    f.send({0xBF, 4, 70});
    EXPECT_EQ(f.synth->channelControls[15][4], 70);
    EXPECT_EQ(speech.ticksPerStep, 7);

    speech.waitNoteOff = true;
    // This note takes voice 1, as voice 0 belongs to channel 14.
    f.send({0x9F, 62, 100});
    EXPECT_TRUE(speech.waitNoteOff);
    f.send({0x8F, 61, 0});  // no voice plays note 61, the speech voice still hears it
    EXPECT_FALSE(speech.waitNoteOff);

    speech.waitNoteOff = true;
    // 0x7B is 123, all notes off. It releases channel 15's voice 1 and also ends the speech
    // voice's wait.
    f.send({0xBF, 0x7B, 0});
    EXPECT_FALSE(speech.waitNoteOff);
    EXPECT_FALSE(f.held(1));
    EXPECT_TRUE(f.held(0));  // channel 14's voice
}

TEST(NoteOff, VelocityZeroNoteOnEqualsNoteOff) {
    SynthFixture a(allocationBank());
    SynthFixture b(allocationBank());
    // Program 1 gives room for both notes; under a limit of one, the second would replace the
    // first and leave nothing to compare.
    for (SynthFixture* f : {&a, &b}) f->send({0xC0, 1, 0x90, 0x2B, 100, 0x2C, 100});
    a.send({0x90, 0x2B, 0x00});
    b.send({0x80, 0x2B, 0x40});
    for (SynthFixture* f : {&a, &b}) {
        EXPECT_FALSE(f->held(0));
        EXPECT_TRUE(f->held(1));
        EXPECT_EQ(f->channelOf(0), 0);  // releasing, still allocated
    }
    EXPECT_EQ(a.synth->voices[0].env1.state, b.synth->voices[0].env1.state);
}

TEST(NoteOff, ReleasesOnlyTheFirstHeldVoiceOfTheNote) {
    SynthFixture f(allocationBank());
    f.send({0xC0, 1, 0x90, 60, 100, 60, 100, 0x91, 60, 100});
    f.send({0x80, 60, 0});
    EXPECT_FALSE(f.held(0));
    EXPECT_TRUE(f.held(1));
    EXPECT_TRUE(f.held(2));  // channel 1 is not touched
    // Voice 0 still carries note 60 but is no longer held, so the search passes over it and
    // releases voice 1. Two note ons of one pitch therefore need two note offs.
    f.send({0x80, 60, 0});
    EXPECT_FALSE(f.held(1));
}

TEST(Controllers, AllNotesOffReleasesAndAllSoundOffFrees) {
    SynthFixture f(allocationBank());
    f.send({0xC0, 1, 0x90, 60, 100, 61, 100, 0x91, 62, 100});
    f.send({0xB0, 0x7B, 0x00});
    EXPECT_FALSE(f.held(0));
    EXPECT_FALSE(f.held(1));
    EXPECT_EQ(f.channelOf(0), 0);
    EXPECT_EQ(f.channelOf(1), 0);
    EXPECT_TRUE(f.held(2));

    // Channel 0 still owns two releasing voices, below its limit of four, so this note gets a free
    // voice. All sound off then meets released voices (0 and 1) and a held one (3), and frees them
    // alike.
    f.send({0x90, 63, 100});  // voice 3
    f.send({0xB0, 0x78, 0x00});
    for (int32_t v : {0, 1, 3}) EXPECT_EQ(f.channelOf(v), kFreeVoice) << v;
    EXPECT_EQ(f.synth->voices[3].env1.state, kEnvelopeIdle);
    EXPECT_EQ(f.channelOf(2), 1);
    EXPECT_TRUE(f.held(2));

    // Every controller from 123 up is all notes off; 121 and 122 are not.
    f.send({0xB1, 121, 0, 122, 0});
    EXPECT_TRUE(f.held(2));
    f.send({0xB1, 127, 0});
    EXPECT_FALSE(f.held(2));
    EXPECT_EQ(f.channelOf(2), 1);
}

TEST(Controllers, OneToSevenAreStoredOthersIgnored) {
    SynthFixture f(allocationBank());
    f.send({0xB3, 1, 11, 7, 77, 8, 88, 0, 99, 121, 5});
    const uint8_t* controls = f.synth->channelControls[3];
    // The program number lives in the same array as the controllers, and controller 0 with value
    // 99 must not overwrite it.
    EXPECT_EQ(controls[kControlProgram], 0);
    EXPECT_EQ(controls[1], 11);
    EXPECT_EQ(controls[7], 77);
    for (int32_t c = 2; c <= 6; ++c) EXPECT_EQ(controls[c], 0);
    EXPECT_EQ(f.synth->channelControls[0][7], 127);
}

TEST(ProgramChange, SameProgramFreesNothingButClearsControllersOneToSix) {
    struct Case {
        uint8_t program;
        bool voicesKept;
    };
    // 0x81 masked with 0x7F is 1, the current program, so the voice is kept. The byte is taken as
    // program data despite its set top bit.
    for (const Case& c : {Case{1, true}, Case{0x81, true}, Case{2, false}}) {
        SCOPED_TRACE(int(c.program));
        SynthFixture f(allocationBank());
        f.send({0xC0, 1, 0x90, 60, 100, 0xB0, 3, 90, 6, 60, 7, 100});
        f.send({0xC0, c.program});
        EXPECT_EQ(f.synth->channelControls[0][kControlProgram], c.program & 0x7F);
        EXPECT_EQ(f.channelOf(0), c.voicesKept ? 0 : kFreeVoice);
        // The gate stays set even when the voice has been freed, so held() alone does not show
        // that a voice is in use; channelOf() has to be checked too.
        EXPECT_TRUE(f.held(0));  // freed without release
        EXPECT_EQ(f.synth->channelControls[0][3], 0);
        EXPECT_EQ(f.synth->channelControls[0][6], 0);
        EXPECT_EQ(f.synth->channelControls[0][7], 100);
    }
}

TEST(Parsing, RunningStatusAndIgnoredKindsConsumeTheirBytes) {
    SynthFixture f(allocationBank());
    // Key pressure 2 bytes, channel pressure 1, pitch bend 2, then two notes
    // on one status; a stray system message with a body is skipped.
    f.send({0xC0, 4, 0xA0, 60, 1, 0xD0, 61, 0xE0, 62, 63, 0x90, 64, 100, 65, 100, 0xF0, 1, 2, 0x90, 66, 100});
    // Three notes show that each ignored message consumed exactly its own bytes: one too many or
    // too few would swallow a status or misalign the note pairs.
    EXPECT_EQ(f.synth->noteCounter, 3u);
    EXPECT_EQ(f.synth->voices[0].note, 64);
    EXPECT_EQ(f.synth->voices[1].note, 65);
    EXPECT_EQ(f.synth->voices[2].note, 66);
    EXPECT_EQ(f.synth->runningStatus, 0x90u);

    // Running status carries over to the next buffer.
    f.send({67, 100});
    EXPECT_EQ(f.synth->voices[3].note, 67);
}

TEST(Parsing, DataByteWithoutStatusStops) {
    SynthFixture f(allocationBank());
    f.send({60, 100, 0x90, 61, 100});
    // A new synth has no running status, so parsing ends at the 60. The valid note on later in the
    // same buffer is dropped as well.
    EXPECT_EQ(f.synth->noteCounter, 0u);
}

TEST(Parsing, SystemResetReinitialisesAndADataByteAfterItStops) {
    struct Case {
        const char* name;
        std::vector<uint8_t> after;
        uint32_t notes;
    };
    // Reset clears the running status. The 62 in the first case therefore ends parsing before the
    // later 0x90, while the second case brings its own status and plays one note.
    const Case cases[] = {{"data byte", {62, 100, 0x90, 63, 100}, 0}, {"status byte", {0x90, 62, 100}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynthFixture f(allocationBank());
        // Program, controller 7 and two voices are moved off their defaults so that the checks
        // below can tell a reset from no change.
        f.send({0xC0, 1, 0xB0, 7, 50, 0x90, 60, 100, 61, 100});
        std::vector<uint8_t> bytes{0xFF};
        bytes.insert(bytes.end(), c.after.begin(), c.after.end());
        f.send(bytes);
        EXPECT_EQ(f.synth->noteCounter, c.notes);
        EXPECT_EQ(f.synth->channelControls[0][kControlProgram], 0);
        EXPECT_EQ(f.synth->channelControls[0][7], 127);
        // The fixture had set this from byte 127. Reset drops the global parameters, so they must
        // be set again afterwards, whereas the bank pointer and the sample rate survive.
        EXPECT_EQ(f.synth->globalValues[(kGlobalMasterTone + kToneLowPass)], 0.0f);
        EXPECT_EQ(f.synth->bank, f.bank.data());
        EXPECT_EQ(f.synth->sampleRate, 44100u);
        // Voice 0 is left out because the note after the reset takes it in the second case.
        for (int32_t v = 1; v < kVoiceCount; ++v) EXPECT_EQ(f.channelOf(v), kFreeVoice);
        EXPECT_EQ(f.channelOf(0), c.notes ? 0 : kFreeVoice);
    }
}

}  // namespace
}  // namespace zorvi::test
