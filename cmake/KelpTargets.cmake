# Shared compile settings for the project's own targets.

set(KELP_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough -Werror
  # Designated initializers may leave members at their defaults.
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND KELP_WARNINGS -Wno-sign-conversion)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 at -O3 reports false bounds inside the standard library's memcmp and memmove, and
  # false maybe-uninitialized and restrict warnings inside std::string and std::function.
  list(APPEND KELP_WARNINGS -Wno-stringop-overread -Wno-stringop-overflow -Wno-maybe-uninitialized
       -Wno-restrict)
endif()

if(KELP_FUZZ)
  # Coverage for libFuzzer in every library the targets link, not only in the targets.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(KELP_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports false maybe-uninitialized warnings inside the standard library under ASan.
    list(APPEND KELP_WARNINGS -Wno-maybe-uninitialized)
  endif()
endif()

# Tests: g++ 12 at -O3 reports false out-of-bounds copies inside std::string once several test
# bodies are inlined into one unit; the sanitizer build checks the bounds for real.
set(KELP_TEST_WARNINGS ${KELP_WARNINGS})
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KELP_TEST_WARNINGS -Wno-array-bounds)
endif()

# kelp_library(name SOURCES ... DEPS ...): a component library with the project's warnings.
function(kelp_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${KELP_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# kelp_test(name SOURCES ... DEPS ...): a GoogleTest binary registered with ctest.
function(kelp_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KELP_TEST_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "KELP_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
