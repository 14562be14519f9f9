# Helpers shared by the folder CMakeLists.
#
# Sources are found by glob, so adding a file to a folder needs no CMake edit.
# Back-end files are picked by suffix: *_sdl.cpp / *_posix.cpp / *_freetype.cpp
# build everywhere but Windows, *_win32.cpp / *_wgl.cpp only on Windows.

function(zorvi_collect_sources out)
  set(result "")
  foreach(pattern IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${pattern})
    list(APPEND result ${found})
  endforeach()
  if(WIN32)
    list(FILTER result EXCLUDE REGEX "_(sdl|posix|freetype)\\.cpp$")
  else()
    list(FILTER result EXCLUDE REGEX "_(win32|wgl)\\.cpp$")
  endif()
  list(SORT result)
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# zorvi_library(NAME SOURCES glob... [LINK lib...])
function(zorvi_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  zorvi_collect_sources(srcs ${ARG_SOURCES})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    if(ARG_LINK)
      target_link_libraries(${name} PUBLIC ${ARG_LINK})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    if(ARG_LINK)
      target_link_libraries(${name} INTERFACE ${ARG_LINK})
    endif()
  endif()
endfunction()

# zorvi_test(NAME DIR LINK lib...): one GoogleTest program per test folder.
function(zorvi_test name dir)
  cmake_parse_arguments(ARG "" "" "LINK;LABELS" ${ARGN})
  zorvi_collect_sources(srcs ${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
