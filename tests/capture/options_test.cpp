/*
 * Checks how capture command lines turn into options or a refusal. Both tests go through one
 * helper that builds an argument vector and calls the parser; the first reads back the parsed
 * fields, the second looks only at the result code and the error text. Results that share one
 * options object reset it between runs, so no field carries over from the previous command line.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvi {
namespace {

// Takes args by value because argv holds pointers into these very strings, which live until the
// parser returns. The program name goes in before any pointer is taken, since the insertion may
// move the strings.
OptionsResult parse(std::vector<std::string> args, CaptureOptions& options, std::string& error) {
    args.insert(args.begin(), "zorvi-capture");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return parseCaptureOptions(int(argv.size()), argv.data(), options, error);
}

TEST(CaptureOptions, CommandLinesThatRun) {
    CaptureOptions o;
    std::string error;
    ASSERT_EQ(parse({"-o", "demo.mp4"}, o, error), OptionsResult::run) << error;
    EXPECT_EQ(o.display.width, 1920);
    EXPECT_EQ(o.container, Container::mp4);
    EXPECT_FALSE(o.lossless);
    EXPECT_EQ(o.firstFrame, 1);
    EXPECT_EQ(o.lastFrame, 0);  // to the end
    EXPECT_EQ(o.crf, kDefaultCrf);

    // An upper-case .MKV still selects Matroska, and options are accepted both as "--name value"
    // and "--name=value".
    o = CaptureOptions{};
    ASSERT_EQ(parse({"--config=classic", "--lossless", "--frames", "3-10", "--output=x/DEMO.MKV"}, o, error),
              OptionsResult::run)
        << error;
    EXPECT_EQ(o.display.width, 1024);
    EXPECT_EQ(o.container, Container::matroska);
    EXPECT_TRUE(o.lossless);
    EXPECT_EQ(o.firstFrame, 3);
    EXPECT_EQ(o.lastFrame, 10);
    EXPECT_EQ(o.output, "x/DEMO.MKV");

    o = CaptureOptions{};
    ASSERT_EQ(parse({"--frames", "42", "--crf", "0", "-o", "a.mkv"}, o, error), OptionsResult::run) << error;
    // A single number is a range of one frame: 42 sets both ends.
    EXPECT_EQ(o.firstFrame, 42);
    EXPECT_EQ(o.lastFrame, 42);
    EXPECT_EQ(o.crf, 0);

    // Help is returned although an unknown option follows it.
    EXPECT_EQ(parse({"--help", "--bogus"}, o, error), OptionsResult::help);
    EXPECT_EQ(parse({"--version"}, o, error), OptionsResult::version);
}

TEST(CaptureOptions, CommandLinesThatAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--lossless"},
        {"-o"},
        {"-o", "demo.avi"},
        {"-o", ".mp4"},
        {"-o", "demo.mp4", "extra"},
        {"-o", "demo.mp4", "--bogus"},
        {"-o", "demo.mp4", "--config", "square"},
        {"-o", "demo.mp4", "--lossless"},
        {"-o", "demo.mkv", "--lossless", "--crf", "20"},
        {"-o", "demo.mkv", "--lossless=yes"},
        {"-o", "demo.mp4", "--crf", "52"},
        {"-o", "demo.mp4", "--crf", "-1"},
        {"-o", "demo.mp4", "--frames", "0-5"},
        {"-o", "demo.mp4", "--frames", "5-3"},
        {"-o", "demo.mp4", "--frames", "1-"},
        {"-o", "demo.mp4", "--frames", "1,3"},
        {"-o", "demo.mp4", "--frames", "1-2-3"},
        {"-o", "demo.mp4", "--frames", ""},
    };
    for (const auto& args : cases) {
        CaptureOptions o;
        std::string error;
        std::string line;
        // The joined arguments only label a failure, to tell which case broke.
        for (const std::string& a : args) line += a + " ";
        EXPECT_EQ(parse(args, o, error), OptionsResult::usage) << line;
        EXPECT_FALSE(error.empty()) << line;
        EXPECT_EQ(error.find('\n'), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace zorvi
