# Dependencies and options of the Windows build (cross-compiled with
# cmake/toolchain-mingw64.cmake). The Windows programs are the dialog (src/win),
# kendral-cli and the tests that run under Wine; the virtual device, the package
# tool, the wx front end and the benchmarks are Linux programs.
set(KENDRAL_BUILD_GUI OFF CACHE BOOL "" FORCE)
set(KENDRAL_BUILD_BENCH OFF CACHE BOOL "" FORCE)

# The header-only libraries, nlohmann/json and CLI11, are taken from the build
# machine's Debian packages, their headers staged alone so that no other Linux header
# reaches the Windows compiler.
set(_stage ${CMAKE_BINARY_DIR}/staged-include)
function(kendral_stage_headers target folder header package)
  if(NOT EXISTS ${_stage}/${folder}/${header})
    if(NOT EXISTS /usr/include/${folder}/${header})
      message(FATAL_ERROR "${folder}/${header} not found: install ${package}")
    endif()
    file(MAKE_DIRECTORY ${_stage})
    file(COPY /usr/include/${folder} DESTINATION ${_stage})
  endif()
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${_stage})
endfunction()
kendral_stage_headers(nlohmann_json nlohmann json.hpp nlohmann-json3-dev)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
kendral_stage_headers(CLI11 CLI CLI.hpp libcli11-dev)
add_library(CLI11::CLI11 ALIAS CLI11)

# GoogleTest from Debian's source package (googletest), built with the cross compiler.
if(KENDRAL_BUILD_TESTS)
  set(KENDRAL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(NOT EXISTS ${KENDRAL_GTEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${KENDRAL_GTEST_SOURCE}: "
                        "install the googletest package")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${KENDRAL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # (it defines the GTest:: names itself)
  foreach(_t gtest gtest_main gmock gmock_main)
    target_compile_options(${_t} PRIVATE -w)
  endforeach()
endif()

# GCC 12 reports a false -Wrestrict inside std::string assignment at -O2 (fixed in
# later releases); the Linux build keeps the warning.
add_compile_options(-Wno-restrict)
