# Run after a test executable links (see add_suite_tests in CMakeLists.txt):
# lists the executable's tests and writes one ctest test for each of its test
# suites, running that suite's tests in one process.
#   -D BINARY=<executable> -D TARGET=<name> -D PER_TEST_TIMEOUT=<seconds> -D OUT=<file>
execute_process(COMMAND "${BINARY}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# A test's parameter, printed after its name, may hold anything: only the
# line's first word counts. Characters that split or group a CMake list go.
string(REGEX REPLACE "[][;\\]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(count_${suite} 0)
  elseif(suite AND line MATCHES "^  [A-Za-z0-9_/]")
    math(EXPR count_${suite} "${count_${suite}} + 1")
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${BINARY} lists no tests:\n${listing}")
endif()

set(script "")
foreach(suite IN LISTS suites)
  set(name "${TARGET}:${suite}")
  # Each test of the suite keeps the time it had alone; the suites with the
  # most tests start first.
  math(EXPR timeout "${count_${suite}} * ${PER_TEST_TIMEOUT}")
  string(APPEND script
    "add_test([==[${name}]==] [==[${BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout} COST ${count_${suite}})\n")
endforeach()
file(WRITE "${OUT}" "${script}")
