# A MIDI file through the LV2 bundle (lilv) and the CLAP module gives the
# very file zorvi-song render gives for the song built from it, at 44100 Hz,
# in blocks of several sizes.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${line}: exit ${code}\n${out}${err}")
  endif()
endfunction()

run(${SONG_TOOL} build ${WORK}/song.toml -o ${WORK}/song.bin)
run(${SONG_TOOL} render ${WORK}/song.bin -o ${WORK}/song-render.wav --format f32 --tail 2)
file(SIZE ${WORK}/song-render.wav bytes)
math(EXPR frames "(${bytes} - 58) / 8")

foreach(host lv2 clap)
  foreach(block 64 256 1000)
    set(out ${WORK}/song-${host}-${block}.wav)
    if(host STREQUAL lv2)
      run(${LV2_HOST} ${LV2_BUNDLE} ${WORK}/song.mid -o ${out} --frames ${frames} --block ${block}
          --design ${WORK}/song.toml)
    else()
      run(${CLAP_HOST} ${CLAP_PLUGIN} ${WORK}/song.mid -o ${out} --frames ${frames} --block ${block}
          --design ${WORK}/song.toml)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/song-render.wav ${out} RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
      message(FATAL_ERROR "${host} host, blocks of ${block}: ${out} differs from zorvi-song render")
    endif()
    message(STATUS "${host} host, blocks of ${block}: ${frames} frames, identical to zorvi-song render")
  endforeach()
endforeach()
