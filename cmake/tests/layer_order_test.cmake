# Configures the two-layer tree of layers/ once per case and checks that the layer order check
# accepts the tree that keeps the order and refuses each one that breaks it, naming the link.
#   cmake -DSOURCE_DIR=<top of the tree> -DWORK_DIR=<scratch folder> -DGENERATOR=<generator>
#         [-DC_COMPILER=<cc> -DCXX_COMPILER=<c++>] -P layer_order_test.cmake
# Each case: <name>|<expected message, empty for a tree that configures>.
set(cases
  "keeps_order|"
  "public_link_up|low_lib \\(low\\) links high_lib \\(high\\)"
  "private_link_up|low_lib \\(low\\) links high_lib \\(high\\)"
  "program_link_up|low_program \\(low\\) links high_lib \\(high\\)"
  "interface_link_up|low_lib \\(low\\) links high_lib \\(high\\)"
  "folder_in_no_layer|Folders in no layer[^\n]*: stray")

set(compilers "")
if(C_COMPILER)
  list(APPEND compilers "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
endif()
set(failed "")
foreach(c ${cases})
  string(FIND "${c}" "|" bar)
  string(SUBSTRING "${c}" 0 ${bar} name)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${c}" ${start} -1 expected)
  file(REMOVE_RECURSE "${WORK_DIR}/${name}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/cmake/tests/layers" -B "${WORK_DIR}/${name}" -G "${GENERATOR}"
            "-DSORVANA_CMAKE_DIR=${SOURCE_DIR}/cmake" "-DFIXTURE_CASE=${name}" ${compilers}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "")
    if(NOT rc EQUAL 0)
      list(APPEND failed "${name}: did not configure:\n${err}")
    endif()
  elseif(rc EQUAL 0)
    list(APPEND failed "${name}: configured, expected a failure matching '${expected}'")
  elseif(NOT err MATCHES "${expected}")
    list(APPEND failed "${name}: failed without '${expected}':\n${err}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "${text}")
endif()
