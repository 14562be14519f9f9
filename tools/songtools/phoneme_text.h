// The phoneme text language of the speech channel, read the way its
// sequencer reads it (audio/speech/sequencer.cpp), for the tools: which
// characters begin no phoneme name and so play as pauses by accident.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorvi {

// Where a text holds something that is no phoneme, no wait marker and no
// pause: `position` counts characters from 1.
struct PhonemeProblem {
    size_t position;
    std::string what;  // "'x' begins no phoneme name"
};

// Spaces are pauses and are fine; any other character that begins no name,
// "!" or "_" after a number, and a number at the very end are problems.
std::vector<PhonemeProblem> checkPhonemeText(const std::string& text);

// The names of the phonemes, in the order they are tried.
std::vector<std::string> phonemeNames();

}  // namespace zorvi
