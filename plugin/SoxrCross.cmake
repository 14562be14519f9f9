# libsoxr for the Windows cross build: Debian's source package (fetched by
# plugin/fetch-soxr-source) compiled with the same toolchain, as a static
# library without OpenMP, in the SSE2 float arithmetic of the rest.
include(ExternalProject)
set(ZORVI_SOXR_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/soxr-source CACHE PATH
  "libsoxr's source tree for the Windows plugins (plugin/fetch-soxr-source fetches it)")
if(NOT EXISTS ${ZORVI_SOXR_SOURCE_DIR}/src/soxr.h)
  message(FATAL_ERROR "The Windows plugins compile libsoxr from Debian's source package, which is not in "
                      "${ZORVI_SOXR_SOURCE_DIR}: run plugin/fetch-soxr-source (scripts/test-windows does), "
                      "or configure with -DZORVI_BUILD_PLUGIN=OFF")
endif()
set(soxr_prefix ${CMAKE_CURRENT_BINARY_DIR}/soxr)
ExternalProject_Add(zorvi_soxr_build
  SOURCE_DIR ${ZORVI_SOXR_SOURCE_DIR}
  BINARY_DIR ${soxr_prefix}/build
  INSTALL_DIR ${soxr_prefix}
  CMAKE_ARGS -Wno-dev
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
    -DCMAKE_C_FLAGS=-msse2\ -mfpmath=sse\ -ffp-contract=off\ -w
    -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
  BUILD_BYPRODUCTS ${soxr_prefix}/lib/libsoxr.a)
file(MAKE_DIRECTORY ${soxr_prefix}/include)
add_library(zorvi_soxr INTERFACE)
target_include_directories(zorvi_soxr SYSTEM INTERFACE ${soxr_prefix}/include)
target_link_libraries(zorvi_soxr INTERFACE ${soxr_prefix}/lib/libsoxr.a)
add_dependencies(zorvi_soxr zorvi_soxr_build)
