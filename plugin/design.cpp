/*
 * Carries a sound design between TOML text, the atomic bytes that threads share, and the packed
 * Instrument records of a bank. parseDesign turns text into a ParsedDesign and storeDesign spreads
 * that over DesignBytes; designToml goes back to text, reading programs through
 * writeInstrumentRecord and taking what the bytes do not hold from DesignExtras. Bytes are stored
 * relaxed and dirty marks are released after them, so an edit has to store first and mark second
 * for a thread that acquires the mark to see it.
 */
#include "design.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "audio/song/instrument_builder.h"
#include "audio/song/song_writer.h"
#include "song_decode.h"
#include "song_file.h"

namespace zorvi {

namespace {

// The speech texts in a song image of their own, opened as the player opens
// one, so the synth gets exactly the text table a built song gives it.
bool prepareSpeech(DesignExtras& extras, const SongSettings& settings, std::string& error) {
    SongRecord song;
    song.instruments = {defaultInstrument()};
    song.globalParams = defaultGlobals();
    song.speechTexts = settings.song.speechTexts;
    song.speechBlock = settings.song.speechBlock;
    try {
        extras.speechImage = writeSongImage(song);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    // Opened on the vector already inside extras, not on a local image: extras sits on the heap,
    // so moving its unique_ptr later leaves the image bytes in place.
    extras.speechLayout = SongLayout{};
    if (!openSongLayout(extras.speechLayout, extras.speechImage.data(), extras.speechImage.size())) {
        error = "the speech texts do not make a playable song";
        return false;
    }
    return true;
}

}  // namespace

// Use out only after true: the program limit is checked when instruments and programCount are
// already replaced.
bool parseDesign(const std::string& text, const std::string& sourceName, ParsedDesign& out,
                 std::string& error) {
    SongSettings settings;
    BuildReport report;
    if (!readSongSettings(text, sourceName, settings, report, error)) return false;

    auto extras = std::make_unique<DesignExtras>();
    extras->midiPath = settings.midiPath;
    extras->hasSpeech = settings.hasSpeech;
    extras->speechTexts = settings.song.speechTexts;
    const std::vector<uint8_t>& globals = settings.song.globalParams;
    // Relies on the reader giving at least kGlobalValueCount bytes. Those beyond have no place in
    // DesignBytes and are kept for designToml to append again.
    extras->extraGlobals.assign(globals.begin() + kGlobalValueCount, globals.end());
    if (!prepareSpeech(*extras, settings, error)) return false;

    out.instruments = settings.song.instruments;
    out.programCount = uint32_t(out.instruments.size());
    if (out.instruments.size() > size_t(kPluginPrograms)) {
        error = sourceName + ": more than 128 programs";
        return false;
    }
    // programCount was taken before this padding, so it still counts the listed programs.
    // storeDesign indexes 128 records without looking at the size.
    out.instruments.resize(kPluginPrograms, songFileDefaultInstrument());
    out.globals.assign(globals.begin(), globals.begin() + kGlobalValueCount);
    out.extras = std::move(extras);
    return true;
}

void storeDesign(DesignBytes& bytes, const ParsedDesign& design) {
    for (int32_t p = 0; p < kPluginPrograms; ++p) {
        const InstrumentRecord& inst = design.instruments[size_t(p)];
        std::atomic<uint8_t>* fixed = bytes.fixed[p];
        for (int32_t i = 0; i < kVoiceParamCount; ++i)
            storeByte(fixed[kInstrumentVoiceParams + i], inst.voiceParams[size_t(i)]);
        for (int32_t i = 0; i < kChannelParamCount; ++i)
            storeByte(fixed[kInstrumentChannelParams + i], inst.channelParams[size_t(i)]);
        storeByte(fixed[kInstrumentVoiceLimit], inst.voiceLimit);
        for (int32_t s = 0; s < kMaxRoutings; ++s) {
            // Slots past the design's routings are written as empty, or routings of the design
            // stored before would stay active.
            ModRouting r{0, 64, kEmptyDestination};
            if (size_t(s) < inst.routings.size()) {
                r = inst.routings[size_t(s)];
                if (r.destination >= kEndDestinations) r.destination = kEmptyDestination;
            }
            storeByte(bytes.routings[p][s][kRoutingSource], r.source);
            storeByte(bytes.routings[p][s][kRoutingAmount], r.amount);
            storeByte(bytes.routings[p][s][kRoutingDestination], r.destination);
        }
    }
    for (int32_t i = 0; i < kGlobalValueCount; ++i) storeByte(bytes.globals[i], design.globals[size_t(i)]);
    bytes.programCount.store(design.programCount, std::memory_order_relaxed);
    // Four words of 32 set bits cover programs 0 to 127. The release orders the relaxed byte
    // stores above before the mark.
    for (std::atomic<uint32_t>& word : bytes.dirtyPrograms) word.store(~0u, std::memory_order_release);
    bytes.dirtyGlobals.store(1, std::memory_order_release);
}

// Closes the gaps between used slots: with slots 0 and 2 in use and slot 1 empty, slot 2 becomes
// the second routing, the count is 2 and the length is kInstrumentRoutings + 2 * kRoutingSize.
uint32_t writeInstrumentRecord(const DesignBytes& bytes, int32_t program, uint8_t* out) {
    const std::atomic<uint8_t>* fixed = bytes.fixed[program];
    for (int32_t i = 0; i < kProgramFixedBytes; ++i) out[i] = loadByte(fixed[i]);
    uint32_t count = 0;
    uint8_t* routing = out + kInstrumentRoutings;
    for (int32_t s = 0; s < kMaxRoutings; ++s) {
        // Loaded once, then both tested and written: a second load could see another thread's edit
        // and put an empty destination into the record.
        const uint8_t destination = loadByte(bytes.routings[program][s][kRoutingDestination]);
        if (destination >= kEndDestinations) continue;
        routing[kRoutingSource] = loadByte(bytes.routings[program][s][kRoutingSource]);
        routing[kRoutingAmount] = loadByte(bytes.routings[program][s][kRoutingAmount]);
        routing[kRoutingDestination] = destination;
        routing += kRoutingSize;
        ++count;
    }
    out[kInstrumentRoutingCount] = uint8_t(count);
    return uint32_t(kInstrumentRoutings) + uint32_t(kRoutingSize) * count;
}

// Offsets count from the start of the bank, low byte first. The table takes 4 * 128 = 512 bytes,
// so program 0 starts at 512 (bytes 0, 2, 0, 0) and program 1 at 512 + kRecordCapacity.
void writeBankOffsets(uint8_t* bank) {
    for (uint32_t p = 0; p < uint32_t(kPluginPrograms); ++p) {
        const uint32_t offset = 4 * kPluginPrograms + p * kRecordCapacity;
        for (int b = 0; b < 4; ++b) bank[4 * p + uint32_t(b)] = uint8_t(offset >> (8 * b));
    }
}

std::string designToml(const DesignBytes& bytes, const DesignExtras& extras) {
    DecodedSong decoded;
    SongRecord& song = decoded.song;
    for (int32_t i = 0; i < kGlobalValueCount; ++i) song.globalParams.push_back(loadByte(bytes.globals[i]));
    song.globalParams.insert(song.globalParams.end(), extras.extraGlobals.begin(), extras.extraGlobals.end());

    // Every program the file listed, and any edited one beyond them.
    const InstrumentRecord fallback = songFileDefaultInstrument();
    std::vector<uint8_t> record(kRecordCapacity);
    std::vector<InstrumentRecord> instruments;
    uint32_t count = std::max<uint32_t>(1, bytes.programCount.load(std::memory_order_relaxed));
    for (int32_t p = 0; p < kPluginPrograms; ++p) {
        writeInstrumentRecord(bytes, p, record.data());
        InstrumentRecord inst;
        std::copy_n(record.begin() + kInstrumentVoiceParams, kVoiceParamCount, inst.voiceParams.begin());
        std::copy_n(record.begin() + kInstrumentChannelParams, kChannelParamCount,
                    inst.channelParams.begin());
        inst.voiceLimit = record[kInstrumentVoiceLimit];
        for (uint32_t r = 0; r < record[kInstrumentRoutingCount]; ++r)
            inst.routings.push_back(instrumentRouting(record.data(), r));
        const bool isDefault = inst.voiceParams == fallback.voiceParams &&
                               inst.channelParams == fallback.channelParams &&
                               inst.voiceLimit == fallback.voiceLimit && inst.routings.empty();
        // With 5 listed programs and an edit in program 9, count becomes 10 and programs 5 to 8
        // are written as well. A listed program stays even when it equals the default.
        if (!isDefault) count = std::max(count, uint32_t(p) + 1);
        instruments.push_back(std::move(inst));
    }
    instruments.resize(count);
    song.instruments = std::move(instruments);
    song.speechTexts = extras.speechTexts;
    decoded.speechDefaults = !extras.hasSpeech;
    return writeSongToml(decoded, extras.midiPath);
}

// program must be 0..127. Program 37 sets bit 5 of word 1; fetch_or keeps marks that other threads
// set in the same word.
void markProgramDirty(DesignBytes& bytes, int32_t program) {
    bytes.dirtyPrograms[program / 32].fetch_or(1u << (program % 32), std::memory_order_release);
}

void markGlobalsDirty(DesignBytes& bytes) { bytes.dirtyGlobals.store(1, std::memory_order_release); }

}  // namespace zorvi
