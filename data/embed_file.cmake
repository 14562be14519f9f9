# Turns a binary file into a C++ source with the bytes as an array:
#   cmake -DINPUT=song.bin -DOUTPUT=song_image.cpp -DHEADER=song_image.h
#         -DARRAY=kSongImage -DSIZE_NAME=kSongImageSize -P embed_file.cmake
foreach(var INPUT OUTPUT HEADER ARRAY SIZE_NAME)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_file.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
if(bytes EQUAL 0)
  message(FATAL_ERROR "embed_file.cmake: ${INPUT} is empty")
endif()

# Sixteen bytes per line, then every byte as 0xNN.
string(REPEAT "[0-9a-f]" 32 line_pattern)
string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
string(REGEX REPLACE "\n" "\n    " hex "${hex}")
get_filename_component(source_name "${INPUT}" NAME)

file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${source_name} by embed_file.cmake. Do not edit.
#include \"${HEADER}\"

namespace zorvi {

alignas(4) const uint8_t ${ARRAY}[] = {
    ${hex}
};
const uint32_t ${SIZE_NAME} = ${bytes};

}  // namespace zorvi
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
