/*
 * Checks a song image from end to end and returns either ok with counts or the first problem in
 * words. The passes run in order, each relying on those before: checkLayout proves sizes, offsets
 * and parameter bytes with a Walker, openSongLayout records the streams, and checkDataBytes and
 * checkPrograms decode the values they send. Last, a dry run steps the real sequencer to measure
 * messages and frames.
 */
#include "audio/song/song_validate.h"

#include <memory>

#include "audio/song/song_sequence.h"
#include "audio/synth/bank.h"
#include "audio/synth/param_table.h"

namespace zorvi {

namespace {

const char* const kStreamNames[kStreamsPerChannel] = {
    "notes",        "program",      "bend",         "controller 1", "controller 2",
    "controller 3", "controller 4", "controller 5", "controller 6", "controller 7",
};

std::string num(uint64_t v) { return std::to_string(v); }

// The image cursor of checkLayout. at never passes size, so size - at cannot wrap, and a failed
// read or skip leaves at where it was.
struct Walker {
    const uint8_t* image;
    size_t size;
    size_t at;
    std::string error;

    bool fail(const std::string& message) {
        if (error.empty()) error = message;
        return false;
    }

    bool readU32(uint32_t& value, const std::string& what) {
        if (size - at < 4) {
            return fail(what + " at offset " + num(at) + " runs past the end of the image (" + num(size) +
                        " bytes)");
        }
        value = loadU32(image + at);
        at += 4;
        return true;
    }

    bool skip(uint64_t bytes, const std::string& what) {
        if (uint64_t(size - at) < bytes) {
            return fail(what + " (" + num(bytes) + " bytes at offset " + num(at) +
                        ") runs past the end of the image (" + num(size) + " bytes)");
        }
        at += size_t(bytes);
        return true;
    }
};

// The absolute pulse of every event must stay a schedulable 32-bit pulse.
bool checkPulses(const uint8_t* deltas, uint32_t n, const std::string& where, std::string& error) {
    // 64 bits keep the sum exact. A delta is at most 16777215, so 256 of the largest reach
    // 4294967040 and pass, while a 257th goes over. kNoPulse itself is refused too, because the
    // sequencer reads it as no event pending.
    uint64_t pulse = 0;
    for (uint32_t i = 0; i < n; ++i) {
        pulse += uint64_t(deltas[i]) | uint64_t(deltas[n + i]) << 8 | uint64_t(deltas[2 * n + i]) << 16;
        if (pulse >= kNoPulse) {
            error = where + ": event " + num(i) + " falls on pulse " + num(pulse) +
                    ", beyond the last schedulable pulse 4294967294";
            return false;
        }
    }
    return true;
}

// The largest parameter byte a song may hold. The units are made for values
// 0..128 (modulation can add up to 128); bytes above 127 drive some of them
// out of their stable range (a pan of 129, a delay feedback of 234, tone and
// reverb coefficients beyond 1), so they are refused as the song files refuse
// them.
constexpr uint8_t kMaxParamByte = 127;

std::string paramName(ParamGroup group, int32_t index) {
    char path[64];
    paramPath(paramTable(group)[size_t(index)], path, sizeof path);
    return std::string(paramGroupName(group)) + " byte " + num(uint32_t(index)) + " (" + path + ")";
}

// The first kGlobalValueCount bytes of GlobalParams; those after them are
// ignored by the synth and may hold anything.
bool checkGlobalBytes(Walker& w, const uint8_t* globals) {
    for (int32_t i = 0; i < kGlobalValueCount; ++i) {
        if (globals[i] <= kMaxParamByte) continue;
        return w.fail("GlobalParams: " + paramName(ParamGroup::globals, i) + " is " + num(globals[i]) +
                      ", but parameter bytes hold 0..127");
    }
    return true;
}

// The voice and channel bytes and the routing amounts of a record; routing
// sources and destinations are bytes of any value.
bool checkInstrumentBytes(Walker& w, const uint8_t* record, uint32_t program) {
    const std::string where = "InstrumentBank: program " + num(program) + " ";
    for (int32_t i = 0; i < kVoiceParamCount; ++i) {
        const uint8_t b = record[kInstrumentVoiceParams + i];
        if (b <= kMaxParamByte) continue;
        return w.fail(where + paramName(ParamGroup::voice, i) + " is " + num(b) +
                      ", but parameter bytes hold 0..127");
    }
    for (int32_t i = 0; i < kChannelParamCount; ++i) {
        const uint8_t b = record[kInstrumentChannelParams + i];
        if (b <= kMaxParamByte) continue;
        return w.fail(where + paramName(ParamGroup::channel, i) + " is " + num(b) +
                      ", but parameter bytes hold 0..127");
    }
    // Relies on the caller having checked the whole record, routings included, against the bank;
    // the count comes from the record itself.
    for (uint32_t r = 0; r < record[kInstrumentRoutingCount]; ++r) {
        const uint8_t amount = record[kInstrumentRoutings + kRoutingSize * r + kRoutingAmount];
        if (amount <= kMaxParamByte) continue;
        return w.fail(where + "routing " + num(r) + " has the amount " + num(amount) +
                      ", but routing amounts hold 0..127");
    }
    return true;
}

// Walks the image in the same order as openSongLayout and must skip the same bytes, or the two
// would see different blocks. Each block is first proven to lie in the image and only then read.
// On success instrumentCount holds the number of programs in the bank.
bool checkLayout(Walker& w, uint32_t& instrumentCount) {
    uint32_t ppqn, lengthPulses, tempoCount;
    if (!w.readU32(ppqn, "header") || !w.readU32(lengthPulses, "header") ||
        !w.readU32(tempoCount, "header")) {
        return false;
    }
    // The frame arithmetic divides by ppqn * 10000 in 32 bits: 0 would divide by zero, 429496
    // gives 4294960000, which fits, and 429497 would wrap.
    if (ppqn < 1 || ppqn > kMaxPpqn) {
        return w.fail("ppqn " + num(ppqn) + " is outside 1..429496");
    }
    const size_t tempoStart = w.at;
    if (!w.skip(uint64_t(kTempoEntryBytes) * tempoCount, "tempo table of " + num(tempoCount) + " entries")) {
        return false;
    }
    if (!checkPulses(w.image + tempoStart, tempoCount, "tempo table", w.error)) return false;

    for (int ch = 0; ch < 16; ++ch) {
        for (int s = 0; s < kStreamsPerChannel; ++s) {
            const std::string where = "channel " + num(ch) + " " + kStreamNames[s] + " stream";
            uint32_t count;
            if (!w.readU32(count, where + " count")) return false;
            const size_t start = w.at;
            if (!w.skip(uint64_t(streamEventBytes(s)) * count, where + " of " + num(count) + " events")) {
                return false;
            }
            if (!checkPulses(w.image + start, count, where, w.error)) return false;
            // A channel without notes has no further stream counts in the image; reading on would
            // take the next channel's note count for a program count.
            if (s == kNoteStream && count == 0) break;
        }
    }

    uint32_t globalsSize;
    if (!w.readU32(globalsSize, "GlobalParams size")) return false;
    if (globalsSize > kMaxGlobalsSize) {
        return w.fail("GlobalParams block of " + num(globalsSize) + " bytes is above 16384");
    }
    if (globalsSize < kMinGlobalsSize) {
        return w.fail("GlobalParams block of " + num(globalsSize) + " bytes is shorter than the " +
                      num(kMinGlobalsSize) + " the synth reads");
    }
    const size_t globalsAt = w.at;
    if (!w.skip(globalsSize, "GlobalParams block")) return false;
    if (!checkGlobalBytes(w, w.image + globalsAt)) return false;

    uint32_t bankSize;
    if (!w.readU32(bankSize, "InstrumentBank size")) return false;
    if (bankSize > kMaxBankSize) {
        return w.fail("InstrumentBank block of " + num(bankSize) + " bytes is above 1048576");
    }
    const size_t bankAt = w.at;
    if (!w.skip(bankSize, "InstrumentBank block")) return false;
    const uint8_t* bank = w.image + bankAt;
    if (bankSize < 4) {
        return w.fail("InstrumentBank block of " + num(bankSize) +
                      " bytes has no instrument (program 0 must exist)");
    }
    const uint32_t first = loadU32(bank);
    // The offset table stands at the start of the bank, and the first offset doubles as the
    // table's length: 12 means three 4-byte offsets, programs 0 to 2.
    if (first < 4 || first % 4 != 0 || first > bankSize) {
        return w.fail("InstrumentBank: first offset " + num(first) +
                      " must be a multiple of 4, at least 4 and inside the " + num(bankSize) +
                      "-byte bank (it gives the instrument count)");
    }
    instrumentCount = first / 4;
    for (uint32_t p = 0; p < instrumentCount; ++p) {
        const uint32_t offset = loadU32(bank + 4 * p);
        const std::string where = "InstrumentBank: program " + num(p) + " at offset " + num(offset);
        // Two steps: the fixed part must lie in the bank before instrumentSize may look at the
        // record, and only then is the full length with its routings known. The 64-bit sum keeps
        // an offset near 4294967295 from wrapping to a small one.
        if (uint64_t(offset) + kInstrumentRoutings > bankSize) {
            return w.fail(where + " runs past the " + num(bankSize) + "-byte bank");
        }
        const uint64_t length = instrumentSize(bank + offset);
        if (offset + length > bankSize) {
            return w.fail(where + " with " + num(bank[offset + kInstrumentRoutingCount]) + " routings (" +
                          num(length) + " bytes) runs past the " + num(bankSize) + "-byte bank");
        }
        if (!checkInstrumentBytes(w, bank + offset, p)) return false;
    }

    uint32_t speechSize;
    if (!w.readU32(speechSize, "SpeechTexts size")) return false;
    // For these sizes the player uses its default texts and reads nothing behind the size field,
    // so nothing more is checked.
    if (speechSize == 0 || speechSize >= kMaxSpeechSize) return true;
    const size_t speechAt = w.at;
    if (!w.skip(speechSize, "SpeechTexts block")) return false;
    if (speechSize < 4) {
        return w.fail("SpeechTexts block of " + num(speechSize) + " bytes cannot hold its text count");
    }
    const uint8_t* block = w.image + speechAt;
    const uint32_t textCount = loadU32(block);
    if (textCount > uint32_t(kSpeechTableSize)) {
        return w.fail("SpeechTexts: " + num(textCount) + " texts, more than the 256 the table holds");
    }
    if (4 + 4 * uint64_t(textCount) > speechSize) {
        return w.fail("SpeechTexts: the offsets of " + num(textCount) + " texts run past the " +
                      num(speechSize) + "-byte block");
    }
    for (uint32_t i = 0; i < textCount; ++i) {
        const uint32_t offset = loadU32(block + 4 + 4 * i);
        if (offset >= speechSize) {
            return w.fail("SpeechTexts: text " + num(i) + " at offset " + num(offset) + " lies outside the " +
                          num(speechSize) + "-byte block");
        }
        bool terminated = false;
        // The search stops at the block's end, so a text that only a zero in later bytes would
        // close is refused.
        for (uint32_t b = offset; b < speechSize && !terminated; ++b) terminated = block[b] == 0;
        if (!terminated) {
            return w.fail("SpeechTexts: text " + num(i) + " at offset " + num(offset) +
                          " has no terminating zero inside the block");
        }
    }
    return true;
}

// The data bytes of the messages the streams send: the message stream reads a
// byte with bit 7 set as a status byte, so a value of 128 or more cannot be
// sent as written (it would start another message, or reset the synth).
const char* const kPlaneNames[kStreamsPerChannel][2] = {
    {"note", "velocity"}, {"program", ""}, {"first data byte", "second data byte"},
    {"value", ""},        {"value", ""},   {"value", ""},
    {"value", ""},        {"value", ""},   {"value", ""},
    {"value", ""},
};

// Decodes the streams as emitEvent does, from 0 with each stored byte added modulo 256, and stops
// at the first value above 127. It needs an opened layout whose pulses checkPulses has passed, so
// the 32-bit pulse here cannot wrap.
bool checkDataBytes(const SongLayout& song, SongValidation& result) {
    for (int ch = 0; ch < 16; ++ch) {
        if (song.channels[ch].streams[kNoteStream].count == 0) continue;
        for (int s = 0; s < kStreamsPerChannel; ++s) {
            const StreamDescriptor& stream = song.channels[ch].streams[s];
            const uint32_t n = stream.count;
            uint8_t values[2] = {0, 0};
            uint32_t pulse = 0;
            for (uint32_t i = 0; i < n; ++i) {
                pulse += uint32_t(stream.start[i]) | uint32_t(stream.start[n + i]) << 8 |
                         uint32_t(stream.start[2 * n + i]) << 16;
                for (int plane = 0; plane < kStreamKinds[s].dataPlanes; ++plane) {
                    values[plane] = uint8_t(values[plane] + stream.start[(3 + plane) * n + i]);
                    // The sum is tested, not the stored byte: after 100, a stored 246 gives 90 and
                    // passes, while a stored 40 gives 140 and fails.
                    if (values[plane] < 0x80) continue;
                    result.message = "channel " + num(ch) + " " + kStreamNames[s] + " stream: event " +
                                     num(i) + " at pulse " + num(pulse) + " has the " +
                                     kPlaneNames[s][plane] + " " + num(values[plane]) +
                                     ", but message data bytes hold 0..127";
                    result.problemPulse = pulse;
                    return false;
                }
            }
        }
    }
    return true;
}

// The program changes the streams send, as the synth stores them.
bool checkPrograms(const SongLayout& song, uint32_t instrumentCount, std::string& error) {
    for (int ch = 0; ch < 16; ++ch) {
        if (song.channels[ch].streams[kNoteStream].count == 0) continue;
        const StreamDescriptor& stream = song.channels[ch].streams[kProgramStream];
        uint8_t value = 0;
        for (uint32_t i = 0; i < stream.count; ++i) {
            value = uint8_t(value + stream.start[3 * stream.count + i]);
            const uint32_t program = value & 0x7Fu;
            // With 3 instruments, programs 0 to 2 pass. A channel that sends no program change
            // passes too; checkLayout has made sure that program 0 exists.
            if (program >= instrumentCount) {
                error = "channel " + num(ch) + " program stream: event " + num(i) + " selects program " +
                        num(program) + ", but the bank has " + num(instrumentCount) + " instruments";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// The frame counts hold only for the sampleRate given, so pass the one the player will use; the
// other checks do not depend on it.
SongValidation validateSongImage(const uint8_t* image, size_t size, uint32_t sampleRate) {
    SongValidation result;
    static const uint8_t kNothing = 0;
    if (!image) size = 0;
    // A null or empty image is pointed at a real byte, so the walk starts from a valid address and
    // fails at the header with its normal message.
    if (size == 0) image = &kNothing;
    Walker w{image, size, 0, {}};
    if (!checkLayout(w, result.instrumentCount)) {
        result.message = w.error;
        return result;
    }

    // Large records: keep them off the stack.
    auto song = std::make_unique<SongLayout>();
    // make_unique zeroes this record and the layout above, so the streams not recorded for
    // channels without notes read as count 0.
    auto seq = std::make_unique<SequencerState>();
    // checkLayout has a message for each reason openSongLayout has to refuse, so a refusal here
    // means the two walks disagree.
    if (!openSongLayout(*song, image, size)) {
        result.message = "the player refuses the image";
        return result;
    }
    if (!checkDataBytes(*song, result)) return result;
    if (!checkPrograms(*song, result.instrumentCount, result.message)) return result;

    // Play the song through without a synth: every step's messages must fit
    // the message buffer with its terminator, every step's frame count 32 bits.
    initSequencer(*seq, *song, sampleRate);
    seq->framesToNextStep = 0;
    seq->remainderAccumulator = 0;
    // Ends because each step takes at least one event from a stream or the tempo table, or finds
    // none pending. An image without events takes a single step and adds no frames.
    for (;;) {
        MessageWriter writer;
        initMessages(writer, nullptr, 0);
        const bool pending = stepSequencer(*seq, *song, sampleRate, writer);
        result.steps += 1;
        // 4095 message bytes still fit, as the terminator takes the last of the 4096. Beyond that
        // the player would drop whole messages.
        if (uint64_t(writer.length) + 1 > kMessageBufferSize) {
            result.problemPulse = seq->currentPulse;
            result.message = "pulse " + num(seq->currentPulse) + ": the events due need " +
                             num(writer.length + 1) + " message bytes with the terminator, more than " +
                             "the 4096 of the message buffer";
            return result;
        }
        // After the last step nextPulse is kNoPulse and gives no distance, so songFrames ends at
        // the last event and leaves the synth's decay out.
        if (!pending) break;
        const uint64_t frames = framesToNextStep(*seq, *song);
        // At ppqn 1, 44100 Hz and the starting tempo a pulse is 22050 frames, so a gap of 194784
        // pulses, 4294987200 frames, is refused.
        if (frames > 0xFFFFFFFFu) {
            result.problemPulse = seq->nextPulse;
            result.message = "from pulse " + num(seq->currentPulse) + " to pulse " + num(seq->nextPulse) +
                             " is " + num(frames) + " frames, more than 32 bits can count";
            return result;
        }
        result.songFrames += frames;
    }
    result.ok = true;
    return result;
}

}  // namespace zorvi
