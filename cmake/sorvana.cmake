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
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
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
  set(unloads FALSE)
  if("unloads" IN_LIST headers)
    list(REMOVE_ITEM headers "unloads")
    set(unloads TRUE)
  endif()
  set(hidden TRUE)
  if("-" IN_LIST headers)
    list(REMOVE_ITEM headers "-")
    set(hidden FALSE)
  elseif(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/include")
    else()
      target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
    endif()
  endif()
endfunction()

# The export list of a shared library: <target>.exports beside the CMakeLists.txt that defines it
# (cmake/README.md). One entry a line, "#" starts a comment:
#   <ordinal> <name>        an export with its ordinal
#   @ <name>                an export by name only
#   <ordinal> <name> stub   an ordinal not built yet: GetProcAddress answers as for a missing
#                           entry (null, ERROR_PROC_NOT_FOUND) and the library does not define it
#   c++ <pattern>           C++ symbols by their demangled name, a version script pattern
#                           ("plat::*"); their vtables, type infos and thunks go with them
#   header <path>           a header besides those of the folder's include/ tree that declares
#                           exports ("tests/probe_library.h", an entry point's declaration)
#   unloads                 the last FreeLibrary unloads the library; without it a library stays
#                           loaded once loaded (the statics of its inline code were unique
#                           symbols of the process, which kept it loaded, before it was hidden)
#   no headers              the exports are declared in no header the build can read first
#                           (entry points of a module looked up by name, functions that share
#                           their names with the C library's): the version script alone hides
# The library is built with hidden visibility: the headers of its folder's include/ tree and the
# named ones are read first under default visibility, so that what they declare is what the
# library can export, and the version script made from the list exports only the listed names.
# No source marks an export.
# With ordinals, the build writes the library's ordinal table (sv_ordinal_table).
include("${CMAKE_CURRENT_LIST_DIR}/exports.cmake")

function(_sv_exports name file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  _sv_read_exports("${file}" names ordinals patterns headers)
  set(dir "${CMAKE_BINARY_DIR}/generated/exports")

  # The headers read first under default visibility.
  set(text "// Made by the build from ${name}.exports; edit that list instead.\n")
  string(APPEND text "#pragma GCC visibility push(default)\n")
  set(unloads FALSE)
  if("unloads" IN_LIST headers)
    list(REMOVE_ITEM headers "unloads")
    set(unloads TRUE)
  endif()
  set(hidden TRUE)
  if("-" IN_LIST headers)
    list(REMOVE_ITEM headers "-")
    set(hidden FALSE)
  elseif(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    file(GLOB_RECURSE own RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}/include" CONFIGURE_DEPENDS
         "${CMAKE_CURRENT_SOURCE_DIR}/include/*.h")
    list(SORT own)
    list(PREPEND headers ${own})
  endif()
  foreach(h ${headers})
    string(APPEND text "#include \"${h}\"\n")
  endforeach()
  string(APPEND text "#pragma GCC visibility pop\n")
  file(WRITE "${dir}/${name}_visible.h.new" "${text}")
  configure_file("${dir}/${name}_visible.h.new" "${dir}/${name}_visible.h" COPYONLY)

  # The ordinal table.
  if(ordinals)
    set(entries "")
    foreach(o ${ordinals})
      string(REPLACE ":" ";" parts "${o}")
      list(GET parts 0 ordinal)
      list(GET parts 1 export)
      list(LENGTH parts n)
      if(n GREATER 2 AND "${o}" MATCHES ":stub$")
        list(APPEND entries "::plat::OrdinalEntry{${ordinal}, \"${export}\", nullptr}")
      else()
        list(APPEND entries "SV_ORDINAL(${ordinal}, ${export})")
      endif()
    endforeach()
    list(JOIN entries ",\n                   " table)
    set(text "// Made by the build from ${name}.exports; edit that list instead.\n#include \"plat/module.h\"\n\n")
    string(APPEND text "#pragma GCC visibility push(default)\nSV_EXPORT_ORDINALS(${table});\n#pragma GCC visibility pop\n")
    file(WRITE "${dir}/${name}_ordinals.cpp.new" "${text}")
    configure_file("${dir}/${name}_ordinals.cpp.new" "${dir}/${name}_ordinals.cpp" COPYONLY)
    target_sources(${name} PRIVATE "${dir}/${name}_ordinals.cpp")
    list(APPEND names sv_ordinal_table)
  endif()

  # The version script: the listed names, everything else local.
  set(text "/* Made by the build from ${name}.exports; edit that list instead. */\n{\n")
  if(names OR patterns)
    # The linker takes no empty global part: a library that exports nothing has none.
    string(APPEND text "  global:\n")
  endif()
  foreach(n ${names})
    string(APPEND text "    ${n};\n")
  endforeach()
  if(patterns)
    _sv_cxx_patterns(cxx ${patterns})
    string(APPEND text "    extern \"C++\" {\n")
    # Unquoted, so that the linker matches them as patterns; "?" stands for the spaces.
    foreach(p ${cxx})
      string(REPLACE " " "?" p "${p}")
      string(APPEND text "      ${p};\n")
    endforeach()
    string(APPEND text "    };\n")
  endif()
  string(APPEND text "  local: *;\n};\n")
  file(WRITE "${dir}/${name}.map.new" "${text}")
  configure_file("${dir}/${name}.map.new" "${dir}/${name}.map" COPYONLY)

  if(hidden)
    foreach(t ${name} ${ARGN})
      set_target_properties(${t} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
      target_compile_options(${t} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${dir}/${name}_visible.h>")
    endforeach()
  endif()
  # A library stays loaded once loaded, as it did while its inline code's statics were unique
  # symbols of the process; one whose list says "unloads" is unloaded by its last FreeLibrary.
  if(unloads)
    foreach(t ${name} ${ARGN})
      target_compile_options(${t} PRIVATE "$<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>")
    endforeach()
  else()
    target_link_options(${name} PRIVATE "LINKER:-z,nodelete")
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS "${dir}/${name}.map")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${dir}/${name}.map")
  set_property(GLOBAL APPEND PROPERTY SV_EXPORT_LISTS "${name}|${file}")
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
  if((kind STREQUAL "SHARED" OR kind STREQUAL "MODULE") AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${name}.exports")
    # The objects of an OBJECT library the library is made of are compiled as its own.
    set(objects "")
    foreach(src ${A_SOURCES})
      if(src MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
        list(APPEND objects "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    _sv_exports(${name} "${CMAKE_CURRENT_SOURCE_DIR}/${name}.exports" ${objects})
  endif()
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

# A program of the tests, fuzzers or benchmarks built from SOURCES with its folder's headers,
# linking LINKS, marked as such a program and given the build tree's folders.
function(_sv_test_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${name} PRIVATE ${A_LINKS})
  set_target_properties(${name} PROPERTIES SV_TEST_PROGRAM TRUE)
  sv_build_tree_definitions(${name})
endfunction()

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
  _sv_test_program(${name} SOURCES ${A_SOURCES} LINKS ${A_LINKS} sv_testing_main GTest::gtest GTest::gmock)
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  if(A_DEPENDS)
    # Resolved once every folder is read (a test may start a program of a later layer), so that
    # a build restricted with SORVANA_DIRS can leave a program out.
    list(JOIN A_DEPENDS "," deps)
    set_property(GLOBAL APPEND PROPERTY SV_TEST_DEPENDS "${name}:${deps}")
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

function(_sv_test_dependencies)
  get_property(entries GLOBAL PROPERTY SV_TEST_DEPENDS)
  foreach(entry ${entries})
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 deps)
    string(REPLACE "," ";" deps "${deps}")
    _sv_add_existing_dependencies(${name} ${deps})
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
  _sv_test_program(${name} SOURCES ${A_SOURCES} LINKS ${A_LINKS} sv_testsupport)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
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

# sv_bench(<name> SOURCES ... [LINKS ...] [SMOKE_ARGS ...])
# A Google Benchmark program. Its test of the bench build, <name>.smoke, runs every benchmark once
# with the least measuring time (one iteration, unless the benchmark fixes its own count): what
# it checks is that each benchmark runs to its end without an error, not its figures. SMOKE_ARGS
# are added to that run (a filter that leaves out sizes whose set-up alone takes minutes). The
# main() is bench/support's: five interleaved repetitions, medians, bests and the ratios declared.
function(sv_bench name)
  if(NOT SORVANA_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LINKS;SMOKE_ARGS" ${ARGN})
  _sv_test_program(${name} SOURCES ${A_SOURCES} LINKS ${A_LINKS} sv_bench_support benchmark::benchmark)
  add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0 --benchmark_repetitions=1 ${A_SMOKE_ARGS})
  # A benchmark that fails reports "ERROR OCCURRED" and the program still ends with 0.
  set_tests_properties(${name}.smoke PROPERTIES TIMEOUT 300 LABELS bench FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()

# The layers of the tree, lowest first, declared once by the top CMakeLists.txt:
#   sv_layer(<name> <folder>...)
# adds the next layer. Its folders are each named folder, or each folder below it that holds a
# CMakeLists.txt while its parents (below the top) hold none (a folder with its own
# CMakeLists.txt adds its children itself), that no earlier layer took, in the order named and
# by name below each. sv_add_layers() then reads the folders layer by layer, so that a folder
# sees every target of the layers before it, and fails the configuration when a library or
# program links a target of a later layer. Tests, fuzzers and benchmarks sit on top of the
# graph and may link any layer. Every folder of the tree belongs to a layer.
function(sv_layer name)
  set_property(GLOBAL APPEND PROPERTY SV_LAYERS ${name})
  set_property(GLOBAL PROPERTY SV_LAYER_FOLDERS_${name} ${ARGN})
endfunction()

# Whether <folder> (relative to the top) is read by this build: for a folder that asks about a
# later layer, before that layer is read (a build restricted with SORVANA_DIRS leaves folders out).
function(sv_in_build folder out)
  get_property(dirs GLOBAL PROPERTY SV_BUILD_DIRS)
  set(found FALSE)
  foreach(d ${dirs})
    string(FIND "${folder}/" "${d}/" pos)
    if(pos EQUAL 0)
      set(found TRUE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The folders of the tree that the build reads, in the order of the layers, each as
# "<folder>|<layer index>|<layer name>".
function(_sv_layer_folders out)
  file(GLOB_RECURSE lists RELATIVE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/*/CMakeLists.txt")
  list(SORT lists)
  set(tops "")
  foreach(f ${lists})
    get_filename_component(dir "${f}" DIRECTORY)
    # The build folders, and the fixture trees of the build's own tests.
    if(dir MATCHES "^(build|\\.git|\\.cache|cmake)(/|$)")
      continue()
    endif()
    set(covered FALSE)
    foreach(t ${tops})
      string(FIND "${dir}/" "${t}/" pos)
      if(pos EQUAL 0)
        set(covered TRUE)
      endif()
    endforeach()
    if(NOT covered)
      list(APPEND tops "${dir}")
    endif()
  endforeach()

  get_property(layers GLOBAL PROPERTY SV_LAYERS)
  set(ordered "")
  set(index 0)
  foreach(layer ${layers})
    get_property(folders GLOBAL PROPERTY SV_LAYER_FOLDERS_${layer})
    foreach(folder ${folders})
      set(taken "")
      foreach(t ${tops})
        string(FIND "${t}/" "${folder}/" pos)
        if(pos EQUAL 0)
          list(APPEND ordered "${t}|${index}|${layer}")
          list(APPEND taken "${t}")
        endif()
      endforeach()
      if(taken)
        list(REMOVE_ITEM tops ${taken})
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  if(tops)
    list(JOIN tops ", " left)
    message(FATAL_ERROR "Folders in no layer (sv_layer in the top CMakeLists.txt): ${left}")
  endif()
  set(${out} "${ordered}" PARENT_SCOPE)
endfunction()

# The targets defined in <dir> and the folders below it.
function(_sv_folder_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _sv_folder_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} "${targets}" PARENT_SCOPE)
endfunction()

# Fails the configuration for each link of a library or program to a target of a later layer.
function(_sv_check_layers)
  get_property(targets GLOBAL PROPERTY SV_LAYERED_TARGETS)
  set(wrong "")
  foreach(target ${targets})
    get_target_property(on_top ${target} SV_TEST_PROGRAM)
    if(on_top)
      continue()
    endif()
    get_target_property(layer ${target} SV_LAYER)
    get_target_property(name ${target} SV_LAYER_NAME)
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(usage ${target} INTERFACE_LINK_LIBRARIES)
    if(usage)
      list(APPEND links ${usage})
    endif()
    foreach(item ${links})
      if(item MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
        set(item "${CMAKE_MATCH_1}")
      endif()
      if(NOT item MATCHES "^[A-Za-z0-9_.+-]+$" OR NOT TARGET ${item})
        continue()
      endif()
      get_target_property(item_layer ${item} SV_LAYER)
      if(item_layer AND item_layer GREATER layer)
        get_target_property(item_name ${item} SV_LAYER_NAME)
        list(APPEND wrong "${target} (${name}) links ${item} (${item_name})")
      endif()
    endforeach()
  endforeach()
  if(wrong)
    list(JOIN wrong "\n  " text)
    message(FATAL_ERROR "Links against the layer order (sv_layer in the top CMakeLists.txt):\n  ${text}")
  endif()
endfunction()

# The component folders of the build, one a line relative to the top, for the test of their
# READMEs (cmake/tests/readme_test.cmake): each folder that defines a library or a program.
function(_sv_component_folders)
  get_property(targets GLOBAL PROPERTY SV_LAYERED_TARGETS)
  set(folders "")
  foreach(target ${targets})
    get_target_property(on_top ${target} SV_TEST_PROGRAM)
    get_target_property(type ${target} TYPE)
    if(on_top OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH dir "${CMAKE_SOURCE_DIR}" "${dir}")
    list(APPEND folders "${dir}")
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  list(JOIN folders "\n" text)
  file(WRITE "${CMAKE_BINARY_DIR}/generated/component_folders.txt.new" "${text}\n")
  file(COPY_FILE "${CMAKE_BINARY_DIR}/generated/component_folders.txt.new"
       "${CMAKE_BINARY_DIR}/generated/component_folders.txt" ONLY_IF_DIFFERENT)
endfunction()

# The libraries with export lists, one "<target>|<built file>|<list>" a line, for the test that
# compares them (cmake/tests/exports_test.cmake).
function(_sv_export_manifest)
  get_property(entries GLOBAL PROPERTY SV_EXPORT_LISTS)
  set(text "")
  foreach(entry ${entries})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 file)
    string(APPEND text "${target}|$<TARGET_FILE:${target}>|${file}\n")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/generated/export_lists.txt" CONTENT "${text}")
endfunction()

# Reads the folders of every layer (restricted to SORVANA_DIRS when it is set), then checks the
# links against the layer order, adds the dependencies that tests named and the version notes.
function(sv_add_layers)
  _sv_layer_folders(entries)
  set(dirs "")
  set(wanted_entries "")
  foreach(entry ${entries})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 dir)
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
    list(APPEND dirs "${dir}")
    list(APPEND wanted_entries "${entry}")
  endforeach()
  set_property(GLOBAL PROPERTY SV_BUILD_DIRS ${dirs})

  foreach(entry ${wanted_entries})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 dir)
    list(GET parts 1 index)
    list(GET parts 2 layer)
    add_subdirectory("${dir}")
    _sv_folder_targets("${CMAKE_SOURCE_DIR}/${dir}" targets)
    foreach(t ${targets})
      set_target_properties(${t} PROPERTIES SV_LAYER ${index} SV_LAYER_NAME ${layer})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY SV_LAYERED_TARGETS ${targets})
  endforeach()

  _sv_check_layers()
  _sv_export_manifest()
  _sv_component_folders()
  _sv_version_notes()
  _sv_test_dependencies()
endfunction()

# Files a library carries inside itself, such as the pictures of its resources: the header
# <name>.h of the target's build folder holds each file as an array of bytes,
# k<Stem>File for pictures/icon_128.bmp (kIcon_11File). The files are read when the build is
# configured; changing one configures again.
function(sv_embed_files target name)
  set(text "// Made by the build from the files of the component; edit those instead.\n#pragma once\n#include <cstdint>\n\n")
  foreach(f ${ARGN})
    set(path "${CMAKE_CURRENT_SOURCE_DIR}/${f}")
    file(READ "${path}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    get_filename_component(stem "${f}" NAME_WE)
    string(SUBSTRING "${stem}" 0 1 first)
    string(SUBSTRING "${stem}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(MAKE_C_IDENTIFIER "k${first}${rest}File" id)
    string(APPEND text "inline constexpr uint8_t ${id}[] = {${bytes}};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
  endforeach()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  file(WRITE "${dir}/${name}.h.new" "${text}")
  configure_file("${dir}/${name}.h.new" "${dir}/${name}.h" COPYONLY)
  target_include_directories(${target} PRIVATE "${dir}")
endfunction()
