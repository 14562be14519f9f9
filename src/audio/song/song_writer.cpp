/*
 * Turns a SongRecord into the bytes of a song image, appended strictly front to back: header,
 * tempo table, sixteen channels, then the globals, bank and speech blocks. Event lists are split
 * into columns; pulses become 24-bit deltas, and the channel streams' data bytes become steps from
 * the previous value. Records that cannot be stored throw partway through, so no partial image is
 * returned. The block encoders also work on their own, and the two u32 helpers at the end patch or
 * read finished bytes.
 */
#include "audio/song/song_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zorvi {

namespace {

// Writes the low byte first, whatever the host's byte order: 300 becomes 44, 1, 0, 0.
void appendU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

const char* const kStreamNames[] = {"notes", "program", "bend"};

// Streams from 3 on are controllers, so the 3 + j passed by writeSongImage with j = 0 gives
// "controller 1".
std::string streamName(int stream) {
    if (stream < 3) return kStreamNames[stream];
    return "controller " + std::to_string(stream - 2);
}

// The delta of each event from the one before (event 0 from pulse 0).
std::vector<uint32_t> deltasOf(const std::vector<uint32_t>& pulses, const std::string& where) {
    std::vector<uint32_t> deltas;
    deltas.reserve(pulses.size());
    uint32_t previous = 0;
    for (size_t i = 0; i < pulses.size(); ++i) {
        // Equal pulses pass and give a delta of 0. A step backwards must be caught before the
        // subtraction below, which would wrap to a huge unsigned value.
        if (pulses[i] < previous) {
            throw std::invalid_argument(where + ": event " + std::to_string(i) + " at pulse " +
                                        std::to_string(pulses[i]) + " comes before pulse " +
                                        std::to_string(previous));
        }
        uint32_t delta = pulses[i] - previous;
        // Only three bytes of a delta are written, so a larger one would lose its top byte. Event
        // 0 is measured from pulse 0 and has the same limit.
        if (delta > kMaxDelta) {
            throw std::invalid_argument(where + ": event " + std::to_string(i) + " is " +
                                        std::to_string(delta) +
                                        " pulses after the one before, more than 16777215");
        }
        deltas.push_back(delta);
        previous = pulses[i];
    }
    return deltas;
}

// Writes the low bytes of all deltas, then the middle bytes, then the high bytes: deltas 5 and 300
// become 5, 44, then 0, 1, then 0, 0.
void appendDeltaPlanes(std::vector<uint8_t>& out, const std::vector<uint32_t>& deltas) {
    for (int plane = 0; plane < 3; ++plane) {
        for (uint32_t d : deltas) out.push_back(uint8_t(d >> (8 * plane)));
    }
}

// A data plane of a channel stream: each byte is the step from the value
// before (0 before event 0), modulo 256.
void appendCodedPlane(std::vector<uint8_t>& out, const std::vector<uint8_t>& values) {
    // Values 60, 64, 60 are written as 60, 4, 252; a running sum modulo 256 gives them back.
    uint8_t previous = 0;
    for (uint8_t v : values) {
        out.push_back(uint8_t(v - previous));
        previous = v;
    }
}

// One channel stream: u32 count, three delta planes, the coded data planes.
void appendStream(std::vector<uint8_t>& out, const std::vector<uint32_t>& pulses,
                  const std::vector<std::vector<uint8_t>>& planes, const std::string& where) {
    if (pulses.size() > 0xFFFFFFFFu) throw std::invalid_argument(where + ": too many events");
    appendU32(out, uint32_t(pulses.size()));
    appendDeltaPlanes(out, deltasOf(pulses, where));
    // Each plane restarts its coding from 0. A plane must hold one value per pulse, which is not
    // checked here; writeSongImage builds both from the same event list.
    for (const auto& plane : planes) appendCodedPlane(out, plane);
}

template <typename Event, typename Field>
std::vector<uint8_t> column(const std::vector<Event>& events, Field field) {
    std::vector<uint8_t> values;
    values.reserve(events.size());
    for (const Event& e : events) values.push_back(e.*field);
    return values;
}

template <typename Event>
std::vector<uint32_t> pulsesOf(const std::vector<Event>& events) {
    std::vector<uint32_t> pulses;
    pulses.reserve(events.size());
    for (const Event& e : events) pulses.push_back(e.pulse);
    return pulses;
}

// Scans the whole list instead of taking its last event, because the length is needed before the
// order of the pulses is checked. An empty list gives 0.
template <typename Event>
uint32_t lastPulse(const std::vector<Event>& events) {
    uint32_t last = 0;
    for (const Event& e : events) last = std::max(last, e.pulse);
    return last;
}

uint32_t latestPulse(const SongRecord& song) {
    uint32_t last = lastPulse(song.tempo);
    for (const ChannelRecord& c : song.channels) {
        last = std::max({last, lastPulse(c.notes), lastPulse(c.programs), lastPulse(c.bends)});
        for (const auto& stream : c.controllers) last = std::max(last, lastPulse(stream));
    }
    return last;
}

void appendBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& block) {
    appendU32(out, uint32_t(block.size()));
    out.insert(out.end(), block.begin(), block.end());
}

}  // namespace

std::vector<uint8_t> writeSongImage(const SongRecord& song, SongImageLayout* layout) {
    SongImageLayout where;
    std::vector<uint8_t> out;
    appendU32(out, song.ppqn);
    appendU32(out, song.lengthPulses ? *song.lengthPulses : latestPulse(song));
    appendU32(out, uint32_t(song.tempo.size()));

    where.tempoTable = out.size();
    // The header above is 12 bytes and a tempo entry takes 3 + 4 + 3, so with one entry channel 0
    // begins at offset 22.
    appendDeltaPlanes(out, deltasOf(pulsesOf(song.tempo), "tempo table"));
    for (const TempoRecord& t : song.tempo) appendU32(out, t.tempo);
    for (const TempoRecord& t : song.tempo) out.push_back(t.numerator);
    for (const TempoRecord& t : song.tempo) out.push_back(t.denominator);
    for (const TempoRecord& t : song.tempo) out.push_back(t.third);

    for (int ch = 0; ch < kSongChannels; ++ch) {
        const ChannelRecord& c = song.channels[ch];
        const std::string name = "channel " + std::to_string(ch) + " ";
        where.channels[ch] = out.size();
        if (c.notes.empty()) {
            bool others = !c.programs.empty() || !c.bends.empty();
            for (const auto& stream : c.controllers) others = others || !stream.empty();
            if (others) {
                throw std::invalid_argument("channel " + std::to_string(ch) +
                                            " has events but no notes; a channel without notes "
                                            "cannot carry other streams");
            }
            appendU32(out, 0);
            continue;
        }
        // A channel with notes writes all ten streams in this order, empty ones as a bare count of
        // 0. One note and nothing else takes 9 + 9 * 4 = 45 bytes.
        appendStream(out, pulsesOf(c.notes),
                     {column(c.notes, &NoteRecord::note), column(c.notes, &NoteRecord::velocity)},
                     name + streamName(0));
        appendStream(out, pulsesOf(c.programs), {column(c.programs, &ValueRecord::value)},
                     name + streamName(1));
        appendStream(out, pulsesOf(c.bends),
                     {column(c.bends, &BendRecord::first), column(c.bends, &BendRecord::second)},
                     name + streamName(2));
        for (int j = 0; j < kSongControllers; ++j) {
            appendStream(out, pulsesOf(c.controllers[j]), {column(c.controllers[j], &ValueRecord::value)},
                         name + streamName(3 + j));
        }
    }

    where.globalsSize = out.size();
    appendBlock(out, song.globalParams);

    where.bankSize = out.size();
    appendBlock(out, song.bankBlock ? *song.bankBlock : encodeInstrumentBank(song.instruments));

    where.speechSize = out.size();
    std::vector<uint8_t> speech;
    // Without texts the block stays empty; encodeSpeechTexts would give four bytes holding a count
    // of 0 instead.
    if (song.speechBlock) {
        speech = *song.speechBlock;
    } else if (!song.speechTexts.empty()) {
        speech = encodeSpeechTexts(song.speechTexts);
    }
    appendU32(out, song.speechSizeField ? *song.speechSizeField : uint32_t(speech.size()));
    out.insert(out.end(), speech.begin(), speech.end());

    where.end = out.size();
    // Reached only when nothing threw, so a failed write leaves the caller's layout as it was.
    if (layout) *layout = where;
    return out;
}

std::vector<uint8_t> encodeInstrument(const InstrumentRecord& instrument) {
    const size_t routingCount = instrument.routings.size();
    // The count is a single byte in the record, so 256 would be stored as 0.
    if (routingCount > 255) throw std::invalid_argument("an instrument has more than 255 routings");
    std::vector<uint8_t> record(size_t(kInstrumentRoutings) + size_t(kRoutingSize) * routingCount);
    std::copy(instrument.voiceParams.begin(), instrument.voiceParams.end(),
              record.begin() + kInstrumentVoiceParams);
    std::copy(instrument.channelParams.begin(), instrument.channelParams.end(),
              record.begin() + kInstrumentChannelParams);
    record[kInstrumentVoiceLimit] = instrument.voiceLimit;
    record[kInstrumentRoutingCount] = uint8_t(routingCount);
    // Routings are copied as raw memory, so ModRouting must be laid out exactly like the record's
    // kRoutingSize bytes. The test keeps memcpy from getting the null pointer an empty vector may
    // return.
    if (routingCount != 0) {
        std::memcpy(record.data() + kInstrumentRoutings, instrument.routings.data(),
                    kRoutingSize * routingCount);
    }
    return record;
}

std::vector<uint8_t> encodeInstrumentBank(const std::vector<InstrumentRecord>& instruments) {
    std::vector<uint8_t> records;
    std::vector<uint8_t> out;
    const uint32_t tableSize = uint32_t(4 * instruments.size());
    for (size_t p = 0; p < instruments.size(); ++p) {
        if (instruments[p].routings.size() > 255) {
            throw std::invalid_argument("instrument " + std::to_string(p) + " has more than 255 routings");
        }
        // The offset counts from the block's start and must be taken before the record is added.
        // With two instruments the table is 8 bytes, so the records begin at 8 and at 8 plus the
        // first one's size.
        appendU32(out, tableSize + uint32_t(records.size()));
        const std::vector<uint8_t> record = encodeInstrument(instruments[p]);
        records.insert(records.end(), record.begin(), record.end());
    }
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

std::vector<uint8_t> encodeSpeechTexts(const std::vector<std::string>& texts) {
    std::vector<uint8_t> out;
    appendU32(out, uint32_t(texts.size()));
    // Texts "HI" and "YOU" follow a 12-byte head, so their offsets are 12 and 15 and the block is
    // 19 bytes long.
    uint32_t offset = uint32_t(4 + 4 * texts.size());
    for (const std::string& t : texts) {
        if (t.find('\0') != std::string::npos) {
            throw std::invalid_argument("a speech text contains a zero byte");
        }
        appendU32(out, offset);
        offset += uint32_t(t.size() + 1);
    }
    for (const std::string& t : texts) {
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
    }
    return out;
}

// Overwrites in place and never grows the vector; at() throws std::out_of_range when a byte lies
// past the end.
void storeU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = uint8_t(value >> (8 * i));
}

uint32_t loadU32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v = 0;
    // Widened before the shift, since a byte promotes to int and 128 or more shifted left by 24
    // would not fit there.
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes.at(at + i)) << (8 * i);
    return v;
}

}  // namespace zorvi
