// Golden renders: every song of golden_songs.cpp is rendered and compared
// sample by sample, bit for bit, with its recorded render in
// tests/golden/expected/NAME.f32 (interleaved little-endian float32 stereo
// frames: the samples `zorvi-song render --format f32 --seed 0 --tail 0`
// writes for the song's image). A difference names the song, the unit it
// shows, the first differing frame and channel and both values.
//
// Re-recording: when a change of the sound is intended, run
//
//   ZORVI_GOLDEN_RECORD=1 ctest --preset debug -R Golden
//
// (or the test program build/debug/tests/golden/test_golden with the same
// variable). Every song's file is written anew where its render changed, and
// files of songs no longer in the table are removed, so a re-record shows up
// in review as changed files. Adding a song to the table and re-recording
// adds its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "golden/golden_songs.h"

namespace zorvi::golden {
namespace {

namespace fs = std::filesystem;

const fs::path kExpectedDir = ZORVI_GOLDEN_DIR;
constexpr const char* kRecordSwitch = "ZORVI_GOLDEN_RECORD";
constexpr double kFramesPerMs = 44.1;

bool recording() {
    const char* v = std::getenv(kRecordSwitch);
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
}

fs::path expectedFile(const GoldenSong& song) { return kExpectedDir / (std::string(song.name) + ".f32"); }

std::vector<uint8_t> readFile(const fs::path& path, bool& found) {
    std::ifstream in(path, std::ios::binary);
    found = bool(in);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> bytesOf(const std::vector<float>& frames) {
    std::vector<uint8_t> bytes(frames.size() * sizeof(float));
    std::memcpy(bytes.data(), frames.data(), bytes.size());
    return bytes;
}

uint32_t bitsAt(const std::vector<uint8_t>& bytes, size_t sample) {
    uint32_t b;
    std::memcpy(&b, bytes.data() + 4 * sample, 4);
    return b;
}

float floatOf(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

std::string describeValue(uint32_t bits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (0x%08" PRIx32 ")", double(floatOf(bits)), bits);
    return text;
}

// "" when equal; otherwise where and how they differ: the first differing
// sample, how many differ, and the largest difference against the recorded
// peak (a fault in a unit every song passes, such as the master chain,
// changes every song, but its own song the most).
std::string compareRenders(const std::vector<uint8_t>& rendered, const std::vector<uint8_t>& recorded) {
    const size_t renderedFrames = rendered.size() / 8;
    const size_t recordedFrames = recorded.size() / 8;
    const size_t common = std::min(renderedFrames, recordedFrames);
    size_t differing = 0;
    size_t first = SIZE_MAX;
    size_t largestAt = 0;
    double largest = 0.0;
    double peak = 0.0;
    for (size_t i = 0; i < 2 * common; ++i) {
        const double want = floatOf(bitsAt(recorded, i));
        peak = std::max(peak, std::fabs(want));
        if (bitsAt(rendered, i) == bitsAt(recorded, i)) continue;
        if (first == SIZE_MAX) first = i;
        ++differing;
        const double gap = std::fabs(double(floatOf(bitsAt(rendered, i))) - want);
        if (!(gap <= largest)) {  // a NaN counts as the largest
            largest = gap;
            largestAt = i;
        }
    }
    std::string text;
    if (first != SIZE_MAX) {
        const size_t frame = first / 2;
        char where[96];
        std::snprintf(where, sizeof where, "first differing frame %zu (%.2f ms), %s channel: ", frame,
                      double(frame) / kFramesPerMs, first % 2 == 0 ? "left" : "right");
        char size[160];
        std::snprintf(size, sizeof size,
                      "; %zu of %zu samples differ; the largest difference %.3g at frame %zu is %.3g%% of "
                      "the recorded peak %.3g",
                      differing, 2 * common, largest, largestAt / 2,
                      peak > 0.0 ? 100.0 * largest / peak : 0.0, peak);
        text = where + std::string("rendered ") + describeValue(bitsAt(rendered, first)) + ", recorded " +
               describeValue(bitsAt(recorded, first)) + size;
    }
    if (renderedFrames != recordedFrames || rendered.size() % 8 != 0 || recorded.size() % 8 != 0) {
        if (!text.empty()) text += "; ";
        text += "rendered " + std::to_string(rendered.size()) + " bytes (" + std::to_string(renderedFrames) +
                " frames), recorded " + std::to_string(recorded.size()) + " bytes (" +
                std::to_string(recordedFrames) + " frames)";
    }
    return text;
}

class GoldenRender : public ::testing::TestWithParam<size_t> {};

TEST_P(GoldenRender, MatchesItsRecording) {
    const GoldenSong& song = goldenSongs()[GetParam()];
    const std::string label = std::string("golden song ") + song.name + " (" + song.what + ")";
    std::string message;
    const std::vector<float> frames = renderGoldenSong(goldenSongImage(song), message);
    ASSERT_FALSE(frames.empty()) << label << ": the song does not render: " << message;
    const std::vector<uint8_t> rendered = bytesOf(frames);
    const fs::path path = expectedFile(song);

    bool found = false;
    const std::vector<uint8_t> recorded = readFile(path, found);
    if (recording()) {
        if (found && recorded == rendered) return;
        fs::create_directories(kExpectedDir);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(rendered.data()), std::streamsize(rendered.size()));
        ASSERT_TRUE(out.good()) << "cannot write " << path;
        std::printf("recorded %s\n", path.string().c_str());
        return;
    }
    ASSERT_TRUE(found) << label << ": no recorded render " << path << "; record it with " << kRecordSwitch
                       << "=1";
    const std::string difference = compareRenders(rendered, recorded);
    if (!difference.empty()) {
        ADD_FAILURE() << label << " differs from " << path.filename().string() << ": " << difference
                      << "\n(if the change is intended, re-record with " << kRecordSwitch << "=1)";
    }
}

std::string songName(const ::testing::TestParamInfo<size_t>& info) { return goldenSongs()[info.param].name; }

std::vector<size_t> songIndices() {
    std::vector<size_t> indices(goldenSongs().size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = i;
    return indices;
}

INSTANTIATE_TEST_SUITE_P(Songs, GoldenRender, ::testing::ValuesIn(songIndices()), songName);

// Every recorded file belongs to a song of the table (a re-record removes
// the others), and every name is unique.
TEST(GoldenSongs, RecordingsAndTableAgree) {
    std::set<std::string> names;
    for (const GoldenSong& song : goldenSongs()) {
        EXPECT_TRUE(names.insert(song.name).second) << "two golden songs are named " << song.name;
    }
    if (!fs::is_directory(kExpectedDir)) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(kExpectedDir)) {
        const std::string file = entry.path().filename().string();
        const std::string stem = entry.path().stem().string();
        if (entry.path().extension() == ".f32" && names.count(stem) != 0) continue;
        if (recording() && entry.path().extension() == ".f32") {
            fs::remove(entry.path());
            std::printf("removed %s\n", entry.path().string().c_str());
            continue;
        }
        ADD_FAILURE() << "tests/golden/expected/" << file << " belongs to no golden song; re-record with "
                      << kRecordSwitch << "=1 to remove it";
    }
}

}  // namespace
}  // namespace zorvi::golden
