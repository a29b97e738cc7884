# vamu_include_root(TARGET [HEADERS header...])
# Gives a library its own include root in the build tree, holding nothing but a link to the
# library's own folder (or, with HEADERS, links to just those headers of it), and exports that
# root as the library's include directory. Includes stay root-relative ("base/error.h"), but a
# target sees only the folders of itself and of what it links: an include reaching into any
# other folder finds no file and fails the build. No target exports the repository root.
function(vamu_include_root target)
  cmake_parse_arguments(R "" "" "HEADERS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  set(mirror ${root}/${folder})
  # Start afresh from an earlier configure. A link is removed as a link, never followed.
  if(IS_SYMLINK ${mirror})
    file(REMOVE ${mirror})
  elseif(IS_DIRECTORY ${mirror})
    file(REMOVE_RECURSE ${mirror})  # holds links to single headers only
  endif()
  if(R_HEADERS)
    foreach(header ${R_HEADERS})
      get_filename_component(dir ${mirror}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${dir})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${mirror}/${header} SYMBOLIC)
    endforeach()
  else()
    get_filename_component(parent ${mirror} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${mirror} SYMBOLIC)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# vamu_add_test(NAME SOURCES... LIBS ... [LABELS ...] [TIMEOUT s])
# One GoogleTest executable per library, registered with ctest. A ctest name is the test's own
# GoogleTest name (NO_PRETTY_VALUES: a case is named by its suite's name generator, never by a
# print of its parameter), so it is the same in every build and the same for ctest -R and
# --gtest_filter.
function(vamu_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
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

# vamu_use_lldb(TARGET)
# For tests that read dumps back with lldb: defines VAMU_LLDB (the program) and
# VAMU_LLDB_PYTHONPATH (the folder holding lldb's Python package, which lldb needs at start).
# The folder is looked up once at configure time: where `lldb -P` says, else beside lldb's own
# installation (Debian's lldb-14 names a folder that does not exist). Not finding it fails the
# configure.
function(vamu_use_lldb target)
  find_program(VAMU_LLDB NAMES lldb-14 lldb REQUIRED)
  if(NOT VAMU_LLDB_PYTHONPATH)
    execute_process(COMMAND ${VAMU_LLDB} -P OUTPUT_VARIABLE reported
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    file(REAL_PATH ${VAMU_LLDB} program)
    get_filename_component(prefix ${program} DIRECTORY)
    get_filename_component(prefix ${prefix} DIRECTORY)
    file(GLOB candidates
         ${prefix}/lib/python3*/dist-packages/lldb/embedded_interpreter.py
         ${prefix}/lib/python3*/site-packages/lldb/embedded_interpreter.py)
    if(reported AND EXISTS ${reported}/lldb/embedded_interpreter.py)
      list(PREPEND candidates ${reported}/lldb/embedded_interpreter.py)
    endif()
    if(NOT candidates)
      message(FATAL_ERROR "no Python package of ${VAMU_LLDB} found (tried ${reported} and "
                          "${prefix}/lib/python3*/)")
    endif()
    list(GET candidates 0 found)
    get_filename_component(found ${found} DIRECTORY)
    get_filename_component(found ${found} DIRECTORY)
    set(VAMU_LLDB_PYTHONPATH ${found} CACHE PATH "Folder of lldb's Python package")
  endif()
  target_compile_definitions(${target} PRIVATE VAMU_LLDB="${VAMU_LLDB}"
                                               VAMU_LLDB_PYTHONPATH="${VAMU_LLDB_PYTHONPATH}")
endfunction()
