# vamu_add_test(NAME SOURCES... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest executable per library, registered with ctest.
function(vamu_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    EXTRA_ARGS "")
endfunction()

# Programs that must crash for real are built without sanitizers: the sanitizer's own
# signal handlers and shadow memory get in the way of a genuine crash and dump.
function(vamu_no_sanitize target)
  if(VAMU_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=all)
    target_link_options(${target} PRIVATE -fno-sanitize=all)
  endif()
endfunction()

# vamu_add_fuzzer(NAME SOURCES... LIBS ...)
# The libFuzzer target NAME_fuzzer over the library targets it links, built only in the fuzz
# build (VAMU_FUZZ) into build-dir/fuzz/. Its inputs live in testdata/fuzz/NAME/: the kept
# corpus in corpus/ and inputs that once failed in regressions/; both must exist.
function(vamu_add_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  foreach(sub corpus regressions)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/testdata/fuzz/${name}/${sub})
      message(FATAL_ERROR "fuzz target ${name}: testdata/fuzz/${name}/${sub}/ is missing")
    endif()
  endforeach()
  if(NOT VAMU_FUZZ)
    return()
  endif()
  add_executable(${name}_fuzzer ${F_SOURCES})
  target_link_libraries(${name}_fuzzer PRIVATE ${F_LIBS})
  target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name}_fuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(vamu_fuzzers ${name}_fuzzer)
  set_property(GLOBAL APPEND PROPERTY VAMU_FUZZ_TARGETS ${name})
endfunction()
