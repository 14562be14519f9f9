# The committed docs/parameters.md is what this build's zorvi-song writes.
# Arguments: GENERATED (the build tree's), COMMITTED (the source tree's).
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${COMMITTED} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "docs/parameters.md is not what 'zorvi-song params --markdown' writes now; "
    "after changing the parameter table, copy ${GENERATED} over ${COMMITTED}")
endif()
