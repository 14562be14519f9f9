# Assembles the fuzz seed corpora, one folder per target, from the songs the
# repository holds:
#   cmake -DOUT=DIR -DSOURCE=REPO -DTOOL=zorvi-song -DSONG_IMAGE=song_image.bin
#         -DTEST_SONGS=zorvi_song_test_images -DUNIT_SONG=zorvi_unit_song -P make_seeds.cmake
# song_image and round_trip: the shipped song, the first song, the examples
# and the test songs as images; midi_file: their MIDI files, also as export
# writes them; song_file: their TOML files, likewise.
file(REMOVE_RECURSE ${OUT})
set(work ${OUT}/work)
file(MAKE_DIRECTORY ${work} ${OUT}/song_image ${OUT}/round_trip ${OUT}/midi_file ${OUT}/song_file)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${rc}\n${err}")
  endif()
endfunction()

run(${TEST_SONGS} ${work})
run(${UNIT_SONG} ${work}/unit.bin)
set(images ${SONG_IMAGE} ${SOURCE}/tests/fixtures/first_song.bin ${work}/two_beats.bin
  ${work}/bad_globals.bin ${work}/unit.bin)
file(GLOB examples ${SOURCE}/examples/*/*.toml)
foreach(toml IN LISTS examples)
  get_filename_component(name ${toml} NAME_WE)
  string(TOLOWER ${name} name)
  run(${TOOL} build ${toml} -o ${work}/example_${name}.bin)
  list(APPEND images ${work}/example_${name}.bin)
endforeach()

foreach(image IN LISTS images)
  get_filename_component(name ${image} NAME_WE)
  file(COPY_FILE ${image} ${OUT}/song_image/${name}.bin)
  file(COPY_FILE ${image} ${OUT}/round_trip/${name}.bin)
  if(name STREQUAL "bad_globals")
    continue()
  endif()
  run(${TOOL} export ${image} -o ${work}/${name} --lossy)
  file(COPY_FILE ${work}/${name}/SONG.mid ${OUT}/midi_file/${name}_export.mid)
  file(COPY_FILE ${work}/${name}/SONG.toml ${OUT}/song_file/${name}_export.toml)
endforeach()

file(GLOB sources ${SOURCE}/data/*/*.toml ${SOURCE}/examples/*/*.toml)
foreach(toml IN LISTS sources)
  get_filename_component(dir ${toml} DIRECTORY)
  get_filename_component(name ${dir} NAME)
  file(COPY_FILE ${toml} ${OUT}/song_file/${name}.toml)
endforeach()
file(GLOB midis ${SOURCE}/data/*/*.mid ${SOURCE}/examples/*/*.mid)
foreach(mid IN LISTS midis)
  get_filename_component(dir ${mid} DIRECTORY)
  get_filename_component(name ${dir} NAME)
  file(COPY_FILE ${mid} ${OUT}/midi_file/${name}.mid)
endforeach()
file(REMOVE_RECURSE ${work})
