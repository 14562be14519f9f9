# The JACK program without a JACK server: one line on stderr, exit 1 (also
# with a song file); --help prints the usage; a song file that does not read
# is named in one line before any server is looked for.
set(ENV{JACK_NO_START_SERVER} 1)
set(ENV{JACK_DEFAULT_SERVER} "zorvi-test-no-server-${NONCE}")

function(expect_one_line code expected_code pattern)
  execute_process(COMMAND ${PROGRAM} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines count)
  if(NOT code EQUAL expected_code OR NOT count EQUAL 1 OR NOT out STREQUAL "" OR NOT err MATCHES "${pattern}")
    message(FATAL_ERROR "zorvi-synth ${ARGN}: exit ${code}, expected ${expected_code} and one line "
                        "matching '${pattern}'; stdout:\n${out}\nstderr:\n${err}")
  endif()
endfunction()

expect_one_line(code 1 "^zorvi-synth: no JACK server is running")
expect_one_line(code 1 "^zorvi-synth: no JACK server is running" ${WORK}/song.toml)
file(WRITE ${WORK}/broken.toml "midi = \"song.mid\"\n[globals]\nreverb.reverbTime = 500\n")
expect_one_line(code 1 "^zorvi-synth: .*broken.toml:3:[0-9]+: value 500 of 'reverb.reverbTime' is outside 0..127" ${WORK}/broken.toml)
expect_one_line(code 2 "^zorvi-synth: unknown option --fast" --fast)

execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "^usage: zorvi-synth")
  message(FATAL_ERROR "zorvi-synth --help: exit ${code}\n${out}${err}")
endif()
