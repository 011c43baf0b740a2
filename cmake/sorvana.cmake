# Build conventions shared by every deliverable: compiler settings, output folders and the
# sv_library / sv_program / sv_test / sv_fuzzer / sv_bench helpers.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

find_program(SV_CCACHE ccache)
if(SV_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${SV_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${SV_CCACHE}")
endif()

# Everything built lands in two folders so that the machine set-up can link the programs and
# libraries into a machine's program folder.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
set(CMAKE_BUILD_RPATH "${CMAKE_BINARY_DIR}/lib")

add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)

# The build's own folders, for the tests, fuzzers and benchmarks that lay out the built programs
# or read files of the source tree. No library or program of the suite is built with them: what
# they start is found in the machine's program folder.
function(sv_build_tree_definitions target)
  target_compile_definitions(${target} PRIVATE
    SORVANA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    SORVANA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    SORVANA_LIB_DIR="${CMAKE_BINARY_DIR}/lib")
endfunction()

if(SORVANA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(SORVANA_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SORVANA_FUZZ needs clang (use the fuzz preset)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(sv_fuzzers)
  add_custom_target(sv_fuzz_seeds)
  # The coverage report names functions through the symboliser of the compiler's version.
  string(REGEX MATCH "^[0-9]+" clang_major "${CMAKE_CXX_COMPILER_VERSION}")
  find_program(SV_LLVM_SYMBOLIZER NAMES llvm-symbolizer-${clang_major} llvm-symbolizer)
  enable_testing()
endif()

if(SORVANA_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(SORVANA_BENCH)
  find_package(benchmark REQUIRED)
  enable_testing()
endif()

# The image header of our libraries and programs (cmake/image_note.c.in): the project's version as
# the image version and one link time stamp per build folder (SOURCE_DATE_EPOCH when set, else the
# time of the first configuration), so that configuring again rebuilds nothing.
if(NOT DEFINED SORVANA_LINK_STAMP)
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(stamp "$ENV{SOURCE_DATE_EPOCH}")
  else()
    string(TIMESTAMP stamp "%s" UTC)
  endif()
  set(SORVANA_LINK_STAMP "${stamp}" CACHE STRING "Link time stamp in the image header of the built files")
endif()
set(SV_IMAGE_MAJOR ${PROJECT_VERSION_MAJOR})
set(SV_IMAGE_MINOR ${PROJECT_VERSION_MINOR})
set(SV_LINK_STAMP ${SORVANA_LINK_STAMP})
configure_file("${CMAKE_CURRENT_LIST_DIR}/image_note.c.in" "${CMAKE_BINARY_DIR}/generated/sv_image_note.c" @ONLY)
set(SV_IMAGE_NOTE_SOURCE "${CMAKE_BINARY_DIR}/generated/sv_image_note.c")

# Adds the include/ folder of the calling directory as the public headers of a target.
function(_sv_public_headers target)
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    else()
      target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
    endif()
  endif()
endfunction()

# sv_library(<name> [SHARED|STATIC|MODULE|OBJECT|INTERFACE] SOURCES ... [LINKS ...]
#            [PRIVATE_LINKS ...] [DEFINES ...] [OUTPUT_NAME name])
function(sv_library name)
  cmake_parse_arguments(A "SHARED;STATIC;MODULE;OBJECT;INTERFACE" "OUTPUT_NAME" "SOURCES;LINKS;PRIVATE_LINKS;DEFINES" ${ARGN})
  set(kind SHARED)
  foreach(k STATIC MODULE OBJECT INTERFACE)
    if(A_${k})
      set(kind ${k})
    endif()
  endforeach()
  if(kind STREQUAL "INTERFACE")
    add_library(${name} INTERFACE)
    _sv_public_headers(${name})
    if(A_LINKS)
      target_link_libraries(${name} INTERFACE ${A_LINKS})
    endif()
    return()
  endif()
  if(kind STREQUAL "SHARED" OR kind STREQUAL "MODULE")
    list(APPEND A_SOURCES "${SV_IMAGE_NOTE_SOURCE}")
  endif()
  add_library(${name} ${kind} ${A_SOURCES})
  if(kind STREQUAL "SHARED" OR kind STREQUAL "MODULE")
    set_property(GLOBAL APPEND PROPERTY SV_VERSIONED_TARGETS "${name}:dll")
  endif()
  _sv_public_headers(${name})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  if(A_LINKS)
    target_link_libraries(${name} PUBLIC ${A_LINKS})
  endif()
  if(A_PRIVATE_LINKS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_LINKS})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
endfunction()

# sv_program(<name> SOURCES ... [LINKS ...] [DEFINES ...])
function(sv_program name)
  cmake_parse_arguments(A "" "OUTPUT_NAME" "SOURCES;LINKS;DEFINES" ${ARGN})
  add_executable(${name} ${A_SOURCES} "${SV_IMAGE_NOTE_SOURCE}")
  set_property(GLOBAL APPEND PROPERTY SV_VERSIONED_TARGETS "${name}:app")
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  if(A_LINKS)
    target_link_libraries(${name} PRIVATE ${A_LINKS})
  endif()
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  if(A_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME})
  endif()
endfunction()

# The version notes: beside each shared library and program of sv_library / sv_program, the
# note "<file>.vsinfo" with the project's version and the file's link date, written by sv_vsinfo
# (tools/svvsinfo) whenever the file is linked again. The notes are the version resources that
# GetFileVersionInfo and VerInstallFile read (platform/version). One target, sv_version_notes,
# part of every full build, writes them all after the files are built, so that the writer's own
# libraries get theirs too.
set(SV_FILE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}")
foreach(part PATCH TWEAK)
  if(PROJECT_VERSION_${part} STREQUAL "")
    string(APPEND SV_FILE_VERSION ".0")
  else()
    string(APPEND SV_FILE_VERSION ".${PROJECT_VERSION_${part}}")
  endif()
endforeach()

function(_sv_version_notes)
  if(NOT TARGET sv_vsinfo)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY SV_VERSIONED_TARGETS)
  set(stamps "")
  foreach(entry ${targets})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 kind)
    # The note's own name depends on the target's file, which an output may not name: a stamp
    # stands for it.
    set(stamp "${CMAKE_BINARY_DIR}/version-notes/${target}.stamp")
    add_custom_command(OUTPUT "${stamp}"
      COMMAND sv_vsinfo "$<TARGET_FILE:${target}>" "${SV_FILE_VERSION}" ${kind}
      COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/version-notes"
      COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
      DEPENDS ${target} sv_vsinfo
      COMMENT "Version note of ${target}" VERBATIM)
    list(APPEND stamps "${stamp}")
  endforeach()
  add_custom_target(sv_version_notes ALL DEPENDS ${stamps})
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _sv_version_notes)

# sv_test(<name> SOURCES ... [LINKS ...] [DEPENDS targets...] [TIMEOUT s] [LABEL label]
#         [ENVIRONMENT VAR=value])
# A GoogleTest program whose cases ctest runs one by one. It links the project's test main,
# which also serves child processes started by svtest::ChildProcess. DEPENDS names programs
# the tests start, so that they are built first. LABEL gives every case a ctest label;
# ENVIRONMENT one variable of its environment.
function(sv_test name)
  if(NOT SORVANA_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "TIMEOUT;LABEL;ENVIRONMENT" "SOURCES;LINKS;DEPENDS;DEFINES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_LINKS} sv_testing_main GTest::gtest GTest::gmock)
  sv_build_tree_definitions(${name})
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  if(A_DEPENDS)
    # Resolved once every folder is read, so that a build restricted with SORVANA_DIRS can
    # leave a program out.
    # The deferred call evaluates its arguments when it runs, so the names are written in now.
    list(JOIN A_DEPENDS " " deps)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL _sv_add_existing_dependencies ${name} ${deps})")
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${A_TIMEOUT})
  if(A_LABEL)
    list(APPEND properties LABELS ${A_LABEL})
  endif()
  if(A_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${A_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

function(_sv_add_existing_dependencies name)
  foreach(dep ${ARGN})
    if(TARGET ${dep})
      add_dependencies(${name} ${dep})
    endif()
  endforeach()
endfunction()

# sv_fuzzer(<name> SOURCES ... [LINKS ...] [RUNS n] [MAX_LEN n] [REACHES function...])
# A libFuzzer target with two tests of the fuzz build:
#  <name>.bounded: a fixed-seed run of RUNS inputs that starts from the target's seed corpus,
#    corpus/<source>/ beside its first source <source>.cpp. What the run finds goes to a folder of
#    the build tree; the seed folder is only read.
#  <name>.reaches: the seeds alone, run once with libFuzzer's coverage report; each function of
#    REACHES (named as the symboliser prints it, without its parameters: "HT2Binary",
#    "sim::PortRequestExecutor::serve") must be entered, and no seed may be longer than MAX_LEN.
# The target writes its own seeds (svtest/fuzz_seeds.h); the sv_fuzz_seeds target rewrites the
# corpus of every target in the source tree.
function(sv_fuzzer name)
  if(NOT SORVANA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "RUNS;MAX_LEN" "SOURCES;LINKS;REACHES" ${ARGN})
  if(NOT A_RUNS)
    set(A_RUNS 20000)
  endif()
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 4096)
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_LINKS} sv_testsupport)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  sv_build_tree_definitions(${name})
  add_dependencies(sv_fuzzers ${name})

  list(GET A_SOURCES 0 first)
  get_filename_component(source_dir "${CMAKE_CURRENT_SOURCE_DIR}/${first}" DIRECTORY)
  get_filename_component(source_name "${first}" NAME_WE)
  set(corpus "${source_dir}/corpus/${source_name}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/fuzz/${name}")
  set(script "${CMAKE_SOURCE_DIR}/cmake/fuzz_test.sh")
  add_test(NAME ${name}.bounded
    COMMAND bash "${script}" bounded $<TARGET_FILE:${name}> "${work}/bounded" "${corpus}" ${A_RUNS} ${A_MAX_LEN})
  set_tests_properties(${name}.bounded PROPERTIES TIMEOUT 600 LABELS fuzz)
  add_test(NAME ${name}.reaches
    COMMAND bash "${script}" reaches $<TARGET_FILE:${name}> "${work}/reaches" "${corpus}" ${A_MAX_LEN} ${A_REACHES})
  set_tests_properties(${name}.reaches PROPERTIES TIMEOUT 300 LABELS fuzz)
  if(SV_LLVM_SYMBOLIZER)
    set_tests_properties(${name}.reaches PROPERTIES ENVIRONMENT "ASAN_SYMBOLIZER_PATH=${SV_LLVM_SYMBOLIZER}")
  endif()

  add_custom_target(${name}_seeds
    COMMAND ${CMAKE_COMMAND} -E env "SORVANA_FUZZ_SEEDS=${corpus}" $<TARGET_FILE:${name}>
    DEPENDS ${name}
    COMMENT "Writing the seed corpus of ${name}"
    VERBATIM)
  add_dependencies(sv_fuzz_seeds ${name}_seeds)
endfunction()

# sv_bench(<name> SOURCES ... [LINKS ...])
# A Google Benchmark program. Its test of the bench build, <name>.smoke, runs every benchmark once
# with the least measuring time (one iteration, unless the benchmark fixes its own count): what
# it checks is that each benchmark runs to its end without an error, not its figures. The main()
# is bench/support's: five interleaved repetitions, medians, bests and the ratios declared.
function(sv_bench name)
  if(NOT SORVANA_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_LINKS} sv_bench_support benchmark::benchmark)
  sv_build_tree_definitions(${name})
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0 --benchmark_repetitions=1)
  # A benchmark that fails reports "ERROR OCCURRED" and the program still ends with 0.
  set_tests_properties(${name}.smoke PROPERTIES TIMEOUT 300 LABELS bench FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()

# Adds every folder of the source tree that holds a CMakeLists.txt and whose parent folders
# (below the top) hold none: a folder with its own CMakeLists.txt adds its children itself.
# integration/ comes last, so that its tests can check which deliverables the build has.
function(sv_add_source_tree)
  file(GLOB_RECURSE lists RELATIVE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/*/CMakeLists.txt")
  list(SORT lists)
  if("integration/CMakeLists.txt" IN_LIST lists)
    list(REMOVE_ITEM lists "integration/CMakeLists.txt")
    list(APPEND lists "integration/CMakeLists.txt")
  endif()
  set(added "")
  foreach(f ${lists})
    get_filename_component(dir "${f}" DIRECTORY)
    if(dir MATCHES "^(build|\\.git|\\.cache)(/|$)")
      continue()
    endif()
    set(covered FALSE)
    foreach(a ${added})
      string(FIND "${dir}/" "${a}/" pos)
      if(pos EQUAL 0)
        set(covered TRUE)
      endif()
    endforeach()
    if(covered)
      continue()
    endif()
    if(SORVANA_DIRS)
      set(wanted FALSE)
      foreach(w ${SORVANA_DIRS} testing platform/core platform/machine platform/win32)
        string(FIND "${dir}/" "${w}/" pos)
        if(pos EQUAL 0)
          set(wanted TRUE)
        endif()
      endforeach()
      if(NOT wanted)
        continue()
      endif()
    endif()
    list(APPEND added "${dir}")
    add_subdirectory("${dir}")
  endforeach()
endfunction()
