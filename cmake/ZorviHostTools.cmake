# Programs that run at build time (the song image generator, zorvi-song).
#
# A native build runs its own targets. A cross build cannot run what it
# builds, so it runs the same programs from a native build of this project:
# configure it with -DZORVI_HOST_TOOLS_DIR=<native build directory> after
# building the needed targets there (scripts/test-windows does both).

set(ZORVI_HOST_TOOLS_DIR "" CACHE PATH
  "Native build of this project whose build-time programs a cross build runs")

# zorvi_host_program(<var> <target> <subdir>): sets <var> to what a custom
# command names in COMMAND and DEPENDS to run <target>: the target itself, or
# in a cross build the program of that name in <subdir> (the target's folder
# relative to the top, e.g. data or tools/zorvi-song) of ZORVI_HOST_TOOLS_DIR.
# <var>_NATIVE is true when the target is built here.
function(zorvi_host_program var target subdir)
  if(NOT CMAKE_CROSSCOMPILING)
    set(${var} ${target} PARENT_SCOPE)
    set(${var}_NATIVE TRUE PARENT_SCOPE)
    return()
  endif()
  if(NOT ZORVI_HOST_TOOLS_DIR)
    message(FATAL_ERROR "A cross build runs ${target} from a native build: "
                        "set ZORVI_HOST_TOOLS_DIR to one (see cmake/ZorviHostTools.cmake)")
  endif()
  set(program ${ZORVI_HOST_TOOLS_DIR}/${subdir}/${target}${CMAKE_HOST_EXECUTABLE_SUFFIX})
  if(NOT EXISTS ${program})
    message(FATAL_ERROR "${program} does not exist: build the target ${target} in "
                        "${ZORVI_HOST_TOOLS_DIR} first")
  endif()
  set(${var} ${program} PARENT_SCOPE)
  set(${var}_NATIVE FALSE PARENT_SCOPE)
endfunction()
