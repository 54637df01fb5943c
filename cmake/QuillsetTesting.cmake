include(GoogleTest)

# Test support (libs/X/testing/{include/quillset/X/testing,src}) is built with
# the tests and with the benchmarks that drive the same real peers; never for
# the program alone or for the fuzzers.
if(QUILLSET_TESTS OR QUILLSET_BENCHMARKS)
  set(QUILLSET_TEST_SUPPORT ON)
else()
  set(QUILLSET_TEST_SUPPORT OFF)
endif()

# quillset_test(NAME LABEL area [label...] SOURCES ... [LIBS ...] [ENVIRONMENT ...] [TIMEOUT s]
#               [RESOURCE_LOCK name] [ONE_PROCESS_PER_CASE] [OWN_NETWORK])
# One GoogleTest executable; each test case becomes a CTest test with the
# labels: first the area's name (the folder the tests live in), then any
# cross-cutting one (`window` for tests that open windows on an X server).
# Tests that hold the same RESOURCE_LOCK (fixed ports, say) never run at once.
# ONE_PROCESS_PER_CASE: the cases share process-wide state (a default store,
# GLib's one session bus), so the binary refuses to run more than one case
# per process and says how to run it instead.
# OWN_NETWORK: each case's process moves itself into a network namespace of
# its own (loopback only) where it has the rights, so that its fixed ports
# clash with nothing and the cases run side by side (up to half the cores);
# CTest looks for the rights when it starts, and takes the RESOURCE_LOCK only
# when they are missing.
function(quillset_test name)
  if(NOT QUILLSET_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "ONE_PROCESS_PER_CASE;OWN_NETWORK" "TIMEOUT;RESOURCE_LOCK" "LABEL;SOURCES;LIBS;ENVIRONMENT"
                        ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "quillset_test(${name}): give the area's name as LABEL")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_ONE_PROCESS_PER_CASE)
    list(APPEND ARG_SOURCES "${PROJECT_SOURCE_DIR}/libs/base/testing/src/one_process_per_case.cpp")
  endif()
  if(ARG_OWN_NETWORK)
    list(APPEND ARG_SOURCES "${PROJECT_SOURCE_DIR}/libs/base/testing/src/own_network_per_case.cpp")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quillset_compile_options ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  list(GET ARG_LABEL 0 area)
  set(lock "")
  if(ARG_RESOURCE_LOCK AND NOT ARG_OWN_NETWORK)
    set(lock RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${area}" TIMEOUT ${ARG_TIMEOUT} ${lock} ENVIRONMENT "${ARG_ENVIRONMENT}")
  # The discovery script flattens its property list, so a second label would
  # become a property name: set the whole list once the cases are known.
  list(LENGTH ARG_LABEL label_count)
  if(label_count GREATER 1)
    set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${label_script}"
      "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABEL}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
  endif()
  # Whether namespaces can be made is a matter of who runs CTest, so it is
  # asked then, once a run, of the same calls the cases make. With them, the
  # cases share the machine in lanes, at most one case a lane at a time: a
  # case keeps about a core busy (its X server, buses, the program and the
  # test's reader; more under the sanitizers), and more cases at once than
  # half the cores would starve them past their waits, whatever -j says.
  if(ARG_OWN_NETWORK)
    set(network_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_network.cmake")
    set(network_env ${ARG_ENVIRONMENT} QUILLSET_TEST_OWN_NETWORK=1)
    file(WRITE "${network_script}"
      "execute_process(COMMAND unshare --net --mount true RESULT_VARIABLE own_network OUTPUT_QUIET ERROR_QUIET)\n"
      "if(${name}_TESTS)\n"
      "  if(own_network EQUAL 0)\n"
      "    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)\n"
      "    math(EXPR lanes \"\${cores} / 2\")\n"
      "    if(lanes LESS 1)\n"
      "      set(lanes 1)\n"
      "    endif()\n"
      "    set(index 0)\n"
      "    foreach(test IN LISTS ${name}_TESTS)\n"
      "      math(EXPR lane \"\${index} % \${lanes}\")\n"
      "      set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT \"${network_env}\"\n"
      "                           RESOURCE_LOCK \"${name}_lane_\${lane}\")\n"
      "      math(EXPR index \"\${index} + 1\")\n"
      "    endforeach()\n"
      "  else()\n"
      "    set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK \"${ARG_RESOURCE_LOCK}\")\n"
      "  endif()\n"
      "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${network_script}")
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
