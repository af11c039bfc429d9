# Helpers shared by every module's CMakeLists.

# talvex_test(<name> SOURCES ... [LIBS ...] [LABELS unit|e2e|gui ...])
# One GoogleTest executable; each test case becomes a ctest test with the labels given (default: unit).
function(talvex_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    TALVEX_BIN_DIR="${TALVEX_BIN_DIR}"
    TALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TALVEX_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 30)
endfunction()

# talvex_fuzz(<name> SOURCES ... [LIBS ...] [CORPUS dir])
function(talvex_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
endfunction()

# talvex_test_dir(<prefix> LIBS ... [LABELS ...])
# Every tests/*_test.cpp of the calling module becomes its own test executable <prefix>_<file>;
# every tests/child_*.cpp becomes a helper program that cross-process tests start.
function(talvex_test_dir prefix)
  cmake_parse_arguments(T "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB children CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/child_*.cpp")
  foreach(child ${children})
    get_filename_component(stem ${child} NAME_WE)
    add_executable(${prefix}_${stem} ${child})
    set_target_properties(${prefix}_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
    target_link_libraries(${prefix}_${stem} PRIVATE ${T_LIBS} Threads::Threads)
  endforeach()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp")
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    talvex_test(${prefix}_${stem} SOURCES ${test} LIBS ${T_LIBS} LABELS ${T_LABELS})
  endforeach()
endfunction()

# A static library from a glob; while a module has no sources yet it builds from an empty unit.
function(talvex_static_library name)
  set(sources ${ARGN})
  if(NOT sources)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// no sources yet\n")
    set(sources "${stub}")
  endif()
  add_library(${name} STATIC ${sources})
endfunction()
