# Build rules shared by every module folder.
include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
if(OV_BENCH)
  find_package(benchmark REQUIRED)
endif()

# libFuzzer targets (clang only): every module's *Fuzz.cpp becomes a program of that name. The
# code under test gets the coverage instrumentation; ./test.sh --fuzz adds ASan and UBSan.
option(OV_FUZZ "Build the fuzz targets (clang, libFuzzer)" OFF)
if(OV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OV_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Deterministic floating point everywhere, frame pointers for caller contexts and stack walks,
# and source paths relative to the code root in assertion texts.
add_compile_options(
  -Wall -Wextra
  -ffp-contract=off
  -fno-omit-frame-pointer
  "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/="
)
include_directories(${CMAKE_SOURCE_DIR})

if(OV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(OV_SANITIZE=1)
elseif(OV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(OV_SANITIZE=1 OV_SANITIZE_THREAD=1)
endif()

# tcmalloc sits under the allocator in normal builds; sanitizers need the C library's heap.
if(OV_SANITIZE STREQUAL "")
  find_library(OV_TCMALLOC NAMES tcmalloc_minimal REQUIRED)
endif()

# ov_module(Name [DEPS ...] [TEST_DEPS ...] [BENCH_DEPS ...] [SUBDIRS ...])
# One library per module folder: every .cpp of the folder (and of the named platform sub-folders)
# except *Test.cpp, *Bench.cpp and *Fuzz.cpp. The folder's *Test.cpp make one test program,
# its *Bench.cpp one benchmark program, each *Fuzz.cpp a fuzz target (with OV_FUZZ only).
function(ov_module name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS;BENCH_DEPS;SUBDIRS" ${ARGN})
  set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(sub ${A_SUBDIRS})
    list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
  endforeach()
  set(sources "")
  set(tests "")
  set(benches "")
  set(fuzzers "")
  foreach(dir ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(f ${found})
      if(f MATCHES "Test\\.cpp$")
        list(APPEND tests ${f})
      elseif(f MATCHES "Bench\\.cpp$")
        list(APPEND benches ${f})
      elseif(f MATCHES "Fuzz\\.cpp$")
        list(APPEND fuzzers ${f})
      else()
        list(APPEND sources ${f})
      endif()
    endforeach()
  endforeach()
  ov_library(${name} SOURCES ${sources} DEPS ${A_DEPS})
  if(tests)
    ov_test(${name}Test SOURCES ${tests} DEPS ${name} ${A_TEST_DEPS})
  endif()
  if(benches)
    ov_bench(${name}Bench SOURCES ${benches} DEPS ${name} ${A_BENCH_DEPS})
  endif()
  foreach(f ${fuzzers})
    get_filename_component(fuzzer ${f} NAME_WE)
    ov_fuzz(${fuzzer} SOURCES ${f} DEPS ${name})
  endforeach()
endfunction()

# ov_library(Name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
function(ov_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# ov_test(Name SOURCES ... DEPS ...): a GoogleTest program; every test case runs in its own process.
function(ov_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} Testing GTest::gtest GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# ov_bench(Name SOURCES ... DEPS ...): a Google Benchmark program, built with OV_BENCH only.
function(ov_bench name)
  if(NOT OV_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY OV_BENCHMARKS ${name})
endfunction()

# ov_fuzz(Name SOURCES ... DEPS ...): a libFuzzer program, built with OV_FUZZ only.
function(ov_fuzz name)
  if(NOT OV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()
