# kalvora_library(name SOURCES a.cc b.cc DEPS other_lib ...)
#   A static library kalvora_<name>; headers are included as "<name>/x.h"
#   from the src/ root.
function(kalvora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kalvora_${name} STATIC ${ARG_SOURCES})
  target_include_directories(kalvora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kalvora_${name} PUBLIC ${ARG_DEPS})
endfunction()

# kalvora_test(name SOURCES a_test.cc DEPS kalvora_x ...)
#   A GoogleTest executable whose cases CTest lists one by one.
function(kalvora_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KALVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KALVORA_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # Under an emulator (wine for the Windows build) a test program starts
  # slower: more time to list the cases and to run each.
  set(discovery_timeout 5)
  set(properties LABELS "${labels}")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(discovery_timeout 120)
    list(APPEND properties TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${discovery_timeout}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()
