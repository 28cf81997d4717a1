# Build rules shared by every module folder.
#
# Index
#   [Options]    what a build holds: tests, benchmarks, fuzz targets, sanitizers
#   [Flags]      one set of compiler flags for libraries, one for test code
#   [Cache]      ccache that hits across clones: paths relative to the code root
#   [Modules]    ov_module: one library per folder, named after the folder
#   [Programs]   tests (unity batches over one shared precompiled header), benchmarks, fuzzers,
#                tools
#   [Manifest]   what the build-rule check reads: modules, their files and declared dependencies
include_guard(GLOBAL)
include(GoogleTest)
find_package(Threads REQUIRED)
# python3 runs the build-rule check, table generators and test oracles: the system's first, whose
# modules test.sh installs. A plain program search: FindPython3 probes every interpreter version
# it knows and took 10 s of each configure.
find_program(OV_PYTHON3 NAMES python3 HINTS /usr/bin REQUIRED)

# [Options] ---------------------------------------------------------------------------------------
option(OV_TESTS "Build the test programs and the build-rule checks" ON)
option(OV_BENCH "Build the benchmarks" OFF)
option(OV_FUZZ "Build the fuzz targets (clang, libFuzzer)" OFF)
option(OV_CCACHE "Compile through ccache when it is installed" ON)
set(OV_SANITIZE "" CACHE STRING "Sanitizer build: '', 'address' (ASan+UBSan) or 'thread'")
# A process for each test case keeps the cases apart; the ASan+UBSan pass runs each program's
# cases in one process, where the sanitizers' start-up (about 0.1 s a process) would otherwise
# cost more than the tests, and checks that the cases also hold one after another.
if(OV_SANITIZE STREQUAL "address")
  set(ov_test_process_default "program")
else()
  set(ov_test_process_default "case")
endif()
set(OV_TEST_PROCESS "${ov_test_process_default}" CACHE STRING
  "Processes of the test programs: 'case' (one per test case) or 'program' (one per program)")
# Test sources per unity translation unit: enough to share the parse of the common headers, few
# enough that a test program still compiles on both cores.
set(OV_UNITY_BATCH 4 CACHE STRING "Test sources per unity translation unit (1: none)")

if(OV_TESTS OR OV_BENCH)
  find_package(GTest REQUIRED)
endif()
if(OV_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(OV_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "OV_FUZZ needs clang (CC=clang CXX=clang++)")
endif()

# [Flags] -----------------------------------------------------------------------------------------
# Deterministic floating point everywhere, frame pointers for caller contexts and stack walks,
# warnings as errors. Libraries get the build type's optimisation and full debug information;
# sanitizer builds run the libraries at -O1, which keeps the reports readable and the build short.
add_compile_options(
  -Wall -Wextra -Werror
  -ffp-contract=off
  -fno-omit-frame-pointer
)
if(OV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(OV_SANITIZE=1)
elseif(OV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(OV_SANITIZE=1 OV_SANITIZE_THREAD=1)
endif()
if(OV_SANITIZE)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g -DNDEBUG")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g -DNDEBUG")
endif()
if(OV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# Test code: light optimisation and line tables only. Its compile time is dominated by code
# generation for the test bodies; -Og -g1 halves it and tests still run at speed and show
# file:line in every stack.
# Unity batches include test sources like headers, so a fixture in an anonymous namespace would
# draw -Wsubobject-linkage, a warning meant for real headers shared between translation units.
set(OV_TEST_COMPILE_OPTIONS -Og -g1 -Wno-subobject-linkage)

# mold links the test programs several times faster than ld.bfd.
find_program(OV_MOLD mold)
if(OV_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-fuse-ld=mold)
endif()

# Thin static libraries: the archive names its objects instead of copying them (with their debug
# information), which was a third of a fully cached build's time. Nothing ships them.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# gperftools' stack tracer (in its profiler library) walks stacks for crash reports and the
# sampling profiler, in every build.
find_library(OV_PROFILER NAMES profiler REQUIRED)
# tcmalloc sits under the allocator in normal builds; sanitizers need the C library's heap.
if(OV_SANITIZE STREQUAL "")
  find_library(OV_TCMALLOC NAMES tcmalloc_minimal REQUIRED)
endif()

# [Cache] -----------------------------------------------------------------------------------------
# Source paths in assertion texts and logs are relative to the code root. A plain build names
# sources by absolute path; under ccache they are relative to the build folder (base_dir below),
# so both prefixes are mapped.
file(RELATIVE_PATH ov_root_from_build "${CMAKE_BINARY_DIR}" "${CMAKE_SOURCE_DIR}")
string(REGEX REPLACE "/$" "" ov_root_from_build "${ov_root_from_build}")
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
if(ov_root_from_build)
  add_compile_options("-fmacro-prefix-map=${ov_root_from_build}/=")
endif()
include_directories(${CMAKE_SOURCE_DIR})

# The cache keys hold no path of this clone: base_dir makes paths relative, nohashdir leaves the
# build folder out, and every generated file includes sources by root-relative names. A fresh
# clone elsewhere then hits what another clone compiled. depend mode takes the include list from
# the compiler's own dependency output, so a miss costs one compile, not two.
# The inode cache keeps each header's hash, so a hit no longer reads the 110 MB precompiled
# header of the test programs again (a test object's hit took 0.9 s, now 0.2 s). Release, ASan,
# fuzz and benchmark objects of a million lines need more than ccache's default 5 GB.
# CompileLauncher.sh gives the precompiled header a checksum of its inputs, under which the
# objects that use it are cached (its bytes change with every compile of it).
find_program(OV_CCACHE_PROGRAM ccache)
set(OV_CCACHE_SIZE "20G" CACHE STRING "Largest size of the compiler cache")
if(OV_CCACHE AND OV_CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(ov_launcher env
    "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
    CCACHE_NOHASHDIR=true
    CCACHE_COMPRESS=true
    CCACHE_DEPEND=true
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    CCACHE_INODECACHE=true
    CCACHE_MAXSIZE=${OV_CCACHE_SIZE}
    CCACHE_PCH_EXTSUM=true
    "${CMAKE_SOURCE_DIR}/cmake/CompileLauncher.sh"
    ${OV_CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ov_launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${ov_launcher})
endif()

# [Modules] ---------------------------------------------------------------------------------------
# ov_target_name(<out> <folder relative to the code root>): "Services/Log" -> "ServicesLog".
function(ov_target_name out folder)
  string(REPLACE "/" "" name "${folder}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# Dependencies are written as module folders ("Core/Basics", "Services/PriQ"), as one library of a
# folder that holds several ("Core/Platform:Net"), or as imported targets ("ZLIB::ZLIB"). A folder
# of several libraries named alone stands for all of them.
function(ov_resolve_deps out)
  set(result "")
  foreach(dep ${ARGN})
    if(dep MATCHES "^(Core|Services|Engine|Game|Platform|Tools|Protocols|Testing)/")
      string(REPLACE ":" "" dep "${dep}")
      ov_target_name(dep "${dep}")
    endif()
    list(APPEND result ${dep})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# ov_module([NAME <part> SOURCES ... HEADERS ...] [SUBDIRS ...] [DEPS ...] [PROGRAM <main source>]
#           [TESTS ...] [TEST_DEPS ...] [TEST_PROGRAMS ...] [TEST_COST <seconds>] [BENCHES ...]
#           [BENCH_DEPS ...] [FUZZERS ...] [FUZZ_DEPS ...])
# The library of the current folder, named after the folder path. Its sources are every .cpp of
# the folder and of SUBDIRS (the platform sub-folders), except the test, benchmark and fuzz
# sources, which are always listed by name: TESTS make one test program, BENCHES one benchmark
# program, each of FUZZERS one libFuzzer target. A folder may hold several libraries: each call
# then names its part (library <folder><part>, dependency "<folder>:<part>") and lists its SOURCES
# and HEADERS; the folder's name alone stands for all its parts. A Testing/ sub-folder holds the
# module's test support (fakes, fixture writers, resets): it becomes the library <folder>Testing,
# linked by the module's tests and by the tests of modules that name "<folder>/Testing" in their
# TEST_DEPS.
# PROGRAM names the source of a main function: the folder then also makes a program, named after
# the folder's last component (Tools/GameServerStandIn -> GameServerStandIn), from that source and
# the folder's library. TEST_PROGRAMS names folders whose programs the module's tests run: they are
# built before the tests, which find them with Testing::ProgramPath. TEST_COST: about the seconds
# the test program takes in one process under the sanitizers, for a program long enough to set
# the end of a test pass if it started late (CTest starts the costliest first).
function(ov_module)
  cmake_parse_arguments(A "" "NAME;PROGRAM;TEST_COST"
    "SOURCES;HEADERS;SUBDIRS;DEPS;TESTS;TEST_DEPS;TEST_PROGRAMS;BENCHES;BENCH_DEPS;FUZZERS;FUZZ_DEPS"
    ${ARGN})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  ov_target_name(base "${folder}")
  set(name "${base}${A_NAME}")
  set(token "${folder}")
  if(A_NAME)
    set(token "${folder}:${A_NAME}")
    if(NOT A_SOURCES OR NOT A_HEADERS)
      message(FATAL_ERROR "${folder}: part ${A_NAME} lists its SOURCES and HEADERS")
    endif()
    # The folder's own name stands for all its parts.
    if(NOT TARGET ${base})
      add_library(${base} INTERFACE)
    endif()
    target_link_libraries(${base} INTERFACE ${name})
  endif()

  set(listed "")
  foreach(f ${A_TESTS} ${A_BENCHES} ${A_FUZZERS} ${A_PROGRAM})
    if(NOT EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
      message(FATAL_ERROR "${folder}: listed program source '${f}' does not exist")
    endif()
    list(APPEND listed "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
  endforeach()

  if(A_SOURCES)
    list(TRANSFORM A_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
    set(sources ${A_SOURCES})
  else()
    set(sources "")
    set(dirs "${CMAKE_CURRENT_SOURCE_DIR}")
    foreach(sub ${A_SUBDIRS})
      list(APPEND dirs "${CMAKE_CURRENT_SOURCE_DIR}/${sub}")
    endforeach()
    foreach(dir ${dirs})
      file(GLOB found CONFIGURE_DEPENDS "${dir}/*.cpp")
      list(APPEND sources ${found})
    endforeach()
    list(REMOVE_ITEM sources ${listed})
  endif()

  ov_library(${name} SOURCES ${sources} DEPS ${A_DEPS})
  list(TRANSFORM A_HEADERS PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  ov_manifest_add("${name}" library "${folder}" "${sources};${A_HEADERS}" "${A_DEPS}")

  # The module's own test support, one library for the whole folder. It is test code: it may use
  # what the module's tests declare (TEST_DEPS), such as another module's test support.
  set(support "")
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/Testing")
    set(support ${base}Testing)
    if(NOT TARGET ${support} AND (OV_TESTS OR OV_BENCH))
      file(GLOB support_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/Testing/*.cpp")
      ov_library(${support} SOURCES ${support_sources} DEPS ${base} Testing ${A_TEST_DEPS})
      ov_manifest_add("${support}" support "${folder}/Testing" "${support_sources}"
                      "${folder};Testing;${A_TEST_DEPS}")
    endif()
    if(NOT TARGET ${support})
      set(support "")
    endif()
  endif()

  set(module_and_deps "${token};${A_DEPS}")
  if(A_PROGRAM)
    get_filename_component(program "${folder}" NAME)
    add_executable(${program} "${CMAKE_CURRENT_SOURCE_DIR}/${A_PROGRAM}")
    target_link_libraries(${program} PRIVATE ${name})
    ov_manifest_add("${program}" program "${folder}" "${CMAKE_CURRENT_SOURCE_DIR}/${A_PROGRAM}"
                    "${module_and_deps}")
  endif()

  list(TRANSFORM A_TESTS PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  list(TRANSFORM A_BENCHES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  list(TRANSFORM A_FUZZERS PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  if(A_TESTS)
    ov_resolve_deps(test_deps ${A_TEST_DEPS})
    set(test_programs "")
    foreach(p ${A_TEST_PROGRAMS})
      get_filename_component(pname "${p}" NAME)
      list(APPEND test_programs ${pname})
    endforeach()
    ov_test(${name}Test SOURCES ${A_TESTS} DEPS ${name} ${support} ${test_deps}
            PROGRAMS ${test_programs} COST "${A_TEST_COST}")
    ov_manifest_add("${name}Test" test "${folder}" "${A_TESTS}" "${module_and_deps};${A_TEST_DEPS}")
  endif()
  if(A_BENCHES)
    ov_resolve_deps(bench_deps ${A_BENCH_DEPS})
    ov_bench(${name}Bench SOURCES ${A_BENCHES} DEPS ${name} ${support} ${bench_deps})
    ov_manifest_add("${name}Bench" bench "${folder}" "${A_BENCHES}" "${module_and_deps};${A_BENCH_DEPS}")
  endif()
  ov_resolve_deps(fuzz_deps ${A_FUZZ_DEPS})
  foreach(f ${A_FUZZERS})
    get_filename_component(fuzzer "${f}" NAME_WE)
    ov_fuzz(${fuzzer} SOURCES "${f}" DEPS ${name} ${fuzz_deps})
    ov_manifest_add("${fuzzer}" fuzz "${folder}" "${f}" "${module_and_deps};${A_FUZZ_DEPS}")
  endforeach()
endfunction()

# ov_library(Name SOURCES ... [DEPS ...]): a static library, or an interface library for a module
# of headers only.
function(ov_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  ov_resolve_deps(A_DEPS ${A_DEPS})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# [Programs] --------------------------------------------------------------------------------------
# One precompiled header serves every test program: GoogleTest, the shared test library and the
# standard headers most tests use. It is built once and reused, so every test program compiles
# with the same flags (OV_TEST_COMPILE_OPTIONS, no per-program definitions).
function(ov_test_pch)
  if(TARGET OvTestPch)
    return()
  endif()
  add_library(OvTestPch OBJECT "${CMAKE_SOURCE_DIR}/Testing/TestPch.cpp")
  target_compile_options(OvTestPch PRIVATE ${OV_TEST_COMPILE_OPTIONS})
  target_link_libraries(OvTestPch PRIVATE GTest::gtest)
  # Named as written, not by absolute path, so the generated header is the same in every clone.
  target_precompile_headers(OvTestPch PRIVATE [["Testing/TestPch.h"]])
endfunction()

# Writes the unity sources of a program: each includes a batch of its sources by root-relative
# name. A file is rewritten only when its text changes, so a rebuild recompiles only the batches
# whose list changed.
function(ov_unity_sources out name)
  set(result "")
  set(batch "")
  set(count 0)
  set(index 0)
  list(LENGTH ARGN total)
  foreach(src ${ARGN})
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR total "${total} - 1")
    if(count EQUAL OV_UNITY_BATCH OR total EQUAL 0)
      set(path "${CMAKE_CURRENT_BINARY_DIR}/${name}.unity/Unity${index}.cpp")
      set(text "// Generated: one compile for several test sources.\n${batch}")
      if(EXISTS "${path}")
        file(READ "${path}" old)
      else()
        set(old "")
      endif()
      if(NOT old STREQUAL text)
        file(WRITE "${path}" "${text}")
      endif()
      list(APPEND result "${path}")
      set(batch "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# ov_test(Name SOURCES ... DEPS ... [PROGRAMS ...] [COST n]): a GoogleTest program; every test case runs in
# its own process, or with OV_TEST_PROCESS=program every case of the program in one process.
# PROGRAMS are built first; the tests learn the build folder from OV_BUILD_DIR.
function(ov_test name)
  if(NOT OV_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "COST" "SOURCES;DEPS;PROGRAMS" ${ARGN})
  if(NOT A_COST)
    set(A_COST 0)
  endif()
  ov_test_pch()
  if(OV_UNITY_BATCH GREATER 1)
    ov_unity_sources(unity ${name} ${A_SOURCES})
    add_executable(${name} ${unity})
    # The sources stay visible to IDEs and to the dependency scan; they are not compiled alone.
    target_sources(${name} PRIVATE ${A_SOURCES})
    set_source_files_properties(${A_SOURCES} TARGET_DIRECTORY ${name} PROPERTIES HEADER_FILE_ONLY ON)
  else()
    add_executable(${name} ${A_SOURCES})
  endif()
  target_compile_options(${name} PRIVATE ${OV_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM OvTestPch)
  target_link_libraries(${name} PRIVATE ${A_DEPS} Testing GTest::gtest)
  if(A_PROGRAMS)
    add_dependencies(${name} ${A_PROGRAMS})
  endif()
  # Tests wait for states, not for time, so they run many at once. The few that must measure real
  # time (a time-out that runs out, a deadline kept) carry "RealTime" in their suite or test name
  # and run alone (RUN_SERIAL), so that the other tests of the run do not load the machine under
  # them.
  # COST (a module's TEST_COST: about the seconds its program takes in one process under the
  # sanitizers) starts the long ones first, so that none starts last and runs on alone. CTest
  # orders by the times of an earlier run where it has them; a fresh build folder has none.
  if(OV_TEST_PROCESS STREQUAL "program")
    add_test(NAME ${name} COMMAND ${name} "--gtest_filter=-*RealTime*")
    set_tests_properties(${name} PROPERTIES TIMEOUT 1200 COST ${A_COST}
      ENVIRONMENT "OV_BUILD_DIR=${CMAKE_BINARY_DIR}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "-*RealTime*" TEST_LIST ${name}_TESTS
      PROPERTIES TIMEOUT 300 COST ${A_COST} ENVIRONMENT "OV_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    TEST_FILTER "*RealTime*" TEST_LIST ${name}_REAL_TIME_TESTS
    PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE ENVIRONMENT "OV_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# ov_bench(Name SOURCES ... DEPS ...): a Google Benchmark program, built with OV_BENCH only. It is
# compiled as the libraries are: its figures must describe the code users run.
function(ov_bench name)
  if(NOT OV_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark_main)
endfunction()

# ov_fuzz(Name SOURCES ... DEPS ...): a libFuzzer program, built with OV_FUZZ only. The code under
# test gets the coverage instrumentation; ./test.sh --fuzz adds ASan and UBSan.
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

# ov_program(Name SOURCES ... DEPS ...): a program of the project that is not the client (a tool
# under Tools/: dumpers, content writers, generators run by the build), built in every
# configuration from the same module libraries with their flags. The build-rule check sees its
# sources as production code that includes only its own folder and its DEPS.
function(ov_program name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  list(TRANSFORM A_SOURCES PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  ov_resolve_deps(deps ${A_DEPS})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${deps})
  ov_manifest_add("${name}" program "${folder}" "${A_SOURCES}" "${folder};${A_DEPS}")
endfunction()

# [Manifest] --------------------------------------------------------------------------------------
# One line per target: name | kind | folder | sources | declared dependency folders. The build-rule
# check (cmake/CheckBuildRules.py) reads it.
function(ov_manifest_add name kind folder sources deps)
  set(rel_sources "")
  foreach(s ${sources})
    file(RELATIVE_PATH r "${CMAKE_SOURCE_DIR}" "${s}")
    list(APPEND rel_sources "${r}")
  endforeach()
  set(folders "")
  foreach(d ${deps})
    if(d MATCHES "^(Core|Services|Engine|Game|Platform|Tools|Protocols|Testing)(/|$)")
      list(APPEND folders "${d}")
    endif()
  endforeach()
  string(REPLACE ";" "," rel_sources "${rel_sources}")
  string(REPLACE ";" "," folders "${folders}")
  set_property(GLOBAL APPEND PROPERTY OV_MANIFEST "${name}|${kind}|${folder}|${rel_sources}|${folders}")
endfunction()

# Called once at the end of the top-level list file.
function(ov_write_manifest)
  get_property(lines GLOBAL PROPERTY OV_MANIFEST)
  list(JOIN lines "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/OvModules.txt" "${text}\n")
  if(OV_TESTS)
    add_test(NAME BuildRules
      COMMAND ${OV_PYTHON3} "${CMAKE_SOURCE_DIR}/cmake/CheckBuildRules.py"
              "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/OvModules.txt")
  endif()
endfunction()
