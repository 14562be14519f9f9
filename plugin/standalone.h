// What the JACK program hands to the plugin it makes: a song file whose
// sound design it starts with instead of the shipped one (null: none).
#pragma once

namespace zorvi {

extern const char* standaloneDesignPath;

}  // namespace zorvi
