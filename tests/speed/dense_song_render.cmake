# cmake -DMAKE_SONG=... -DTOOL=... -DWORK=... -DEXPECTED=... -P dense_song_render.cmake
# Builds the dense song, renders it as float samples and compares the file's
# SHA-256 with the recorded one.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(song ${WORK}/dense.bin)
set(out ${WORK}/dense.wav)

execute_process(COMMAND ${MAKE_SONG} ${song} RESULT_VARIABLE rc ERROR_VARIABLE e)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_dense_song: exit ${rc}\n${e}")
endif()
execute_process(COMMAND ${TOOL} render ${song} -o ${out} --format f32 --seed 7 --tail 1
                RESULT_VARIABLE rc OUTPUT_VARIABLE o ERROR_VARIABLE e)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zorvi-song render: exit ${rc}\n${o}${e}")
endif()

file(SHA256 ${out} actual)
file(STRINGS ${EXPECTED} expected LIMIT_COUNT 1)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "the dense song renders differently: SHA-256 ${actual}, recorded ${expected}")
endif()
