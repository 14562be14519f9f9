// The text of a song file as the TOML parser gets it.
//
// toml++ 3.3.0 classifies some code points through a branch it marks as
// unreachable (U+00A1..U+0499, U+2CCE..U+30C7 and U+FB06..U+FEFE ask its
// whitespace test for a case it lacks): a sanitizer build stops there, and
// any other build runs into undefined behaviour. So the parser never sees a
// character beyond ASCII: in comments such characters become spaces (a
// comment's text means nothing), anywhere else the file is refused, naming
// the place. A song file's names, numbers, file name and speech texts are
// ASCII. A UTF-8 byte order mark at the start is dropped.
#pragma once

#include <string>

namespace zorvi {

// On a character beyond ASCII outside a comment returns false with
// "FILE:LINE:COLUMN: ..." in error (columns count characters from 1).
bool songTextForParser(const std::string& text, const std::string& file, std::string& out,
                       std::string& error);

}  // namespace zorvi
