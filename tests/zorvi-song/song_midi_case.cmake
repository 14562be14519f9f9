# make_song.py writes SONG.mid again: the shipped file must be its output.
# cmake -DPYTHON=... -DSCRIPT=make_song.py -DEXPECTED=SONG.mid -DOUT=... -P song_midi_case.cmake
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${OUT} RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed: ${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${EXPECTED} RESULT_VARIABLE differ)
if(differ)
  message(FATAL_ERROR "${EXPECTED} is not what ${SCRIPT} writes: run it again after editing the composition")
endif()
