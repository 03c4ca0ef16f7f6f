# How a GoogleTest program becomes ctest tests on each target.
#
# zmr_discover_tests(<target> [gtest_discover_tests options...])
#   host: one ctest test per test case (gtest_discover_tests with the options given);
#   Windows: one ctest test per program, run under Wine by the build's emulator in the prefix of
#   the zmr_wine fixture (listing the cases would start Wine before the fixture has made the
#   prefix); PROPERTIES among the options still apply.
function(zmr_discover_tests target)
  if(NOT ZMR_TARGET_WINDOWS)
    gtest_discover_tests(${target} ${ARGN})
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PROPERTIES")
  zmr_wine_test(${target} PROPERTIES ${arg_PROPERTIES})
endfunction()
