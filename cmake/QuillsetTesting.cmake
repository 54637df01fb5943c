include(GoogleTest)

# Test support (libs/X/testing/{include/quillset/X/testing,src}) is built with
# the tests and with the benchmarks that drive the same real peers; never for
# the program alone or for the fuzzers.
if(QUILLSET_TESTS OR QUILLSET_BENCHMARKS)
  set(QUILLSET_TEST_SUPPORT ON)
else()
  set(QUILLSET_TEST_SUPPORT OFF)
endif()

# quillset_test(NAME LABEL label SOURCES ... [LIBS ...] [ENVIRONMENT ...] [TIMEOUT s] [RESOURCE_LOCK name])
# One GoogleTest executable; each test case becomes a CTest test with the label.
# Tests that hold the same RESOURCE_LOCK (fixed ports, say) never run at once.
function(quillset_test name)
  if(NOT QUILLSET_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillset_compile_options ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_RESOURCE_LOCK)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT} RESOURCE_LOCK "${ARG_RESOURCE_LOCK}"
                 ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
endfunction()

# quillset_benchmark(NAME SOURCES ... [LIBS ...]): a Google Benchmark program, never run by CTest.
function(quillset_benchmark name)
  if(NOT QUILLSET_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillset_compile_options ${ARG_LIBS} benchmark::benchmark)
  add_dependencies(quillset_benchmarks ${name})
endfunction()

# quillset_fuzzer(NAME SOURCES ... [LIBS ...]): a libFuzzer target, built only in the fuzz preset.
function(quillset_fuzzer name)
  if(NOT QUILLSET_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE quillset_compile_options ${ARG_LIBS})
  add_dependencies(quillset_fuzzers ${name})
endfunction()

add_custom_target(quillset_benchmarks)
add_custom_target(quillset_fuzzers)
