# unfrag_library(<name> DEPS <targets...>)
# One static library made of every source file of the calling folder (and its
# subfolders), with the project root as include root: `#include "core/NBString.h"`.
function(unfrag_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  if(NOT sources MATCHES "\\.cpp")
    # A folder whose code is still all headers still makes a linkable target.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "")
    list(APPEND sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# unfrag_test(<name> [RUNS_TOOL] SOURCES <files...> DEPS <targets...>)
# One GoogleTest binary; its cases are registered with CTest one by one, named
# after the binary: the cases of core_threads_pool_tests become
# "core.threads.pool.<Suite>.<Case>", so `ctest -R '^core\.'` selects a folder.
# Without SOURCES every *.cpp of the calling folder is taken. RUNS_TOOL: its
# cases run bin/unfrag, which building the binary alone builds too.
function(unfrag_test name)
  cmake_parse_arguments(ARG "RUNS_TOOL" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  if(ARG_RUNS_TOOL)
    add_dependencies(${name} unfrag)
  endif()
  target_compile_definitions(${name} PRIVATE
    UNFRAG_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    UNFRAG_BINARY_DIR="${CMAKE_BINARY_DIR}")
  string(REGEX REPLACE "_tests$" "" prefix ${name})
  string(REPLACE "_" "." prefix ${prefix})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${prefix}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "UNFRAG_BIN=${CMAKE_BINARY_DIR}/bin/unfrag")
endfunction()
