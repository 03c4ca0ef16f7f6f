# The Windows builds' tests run under Wine: tools/wine/wine-run.sh is the emulator of every test
# program, in one prefix per build that the zmr_wine fixture makes (tests/wine/CMakeLists.txt).
set(ZMR_WINE_DIR ${CMAKE_BINARY_DIR}/wine
    CACHE PATH "Wine prefix, display and work files of the tests under Wine")
set(ZMR_HOST_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/host
    CACHE PATH "The host build that the tests under Wine compare with and take fixtures from")
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/wine/wine-run.sh ${ZMR_WINE_DIR}
                                  ${CMAKE_SYSTEM_PROCESSOR})
# Wine's own programs of the build's architecture: a 64-bit prefix keeps the 32-bit ones apart.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "i686")
  set(ZMR_WINE_SYSTEM_DIR "C:\\windows\\syswow64")
else()
  set(ZMR_WINE_SYSTEM_DIR "C:\\windows\\system32")
endif()
string(REPLACE "/" "\\" ZMR_WINE_DIR_WINDOWS "Z:${ZMR_WINE_DIR}")

# A Windows program that the emulator runs: it prints the architecture line the emulator wants.
function(zmr_wine_program target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/wine/arch_line.cpp)
endfunction()

# zmr_wine_test(<target> [FIXTURES <fixture>...] [PROPERTIES <name> <value>...])
# The GoogleTest program as one ctest test under Wine, with the zmr_wine fixture and the others.
function(zmr_wine_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FIXTURES;PROPERTIES")
  zmr_wine_program(${target})
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED "zmr_wine;${arg_FIXTURES}"
                                            TIMEOUT 300 ${arg_PROPERTIES})
endfunction()
