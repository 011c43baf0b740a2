# Every component folder of the build (a folder that defines a library or a program, listed by
# the configuration in FOLDERS_FILE) has its README.md; the helpers of testing/ are described in
# testing/README.md instead, which names each of its folders, and integration/README.md names
# each test file of integration/.
#   cmake -DSOURCE_DIR=<top of the tree> -DFOLDERS_FILE=<component_folders.txt> -P readme_test.cmake
file(STRINGS "${FOLDERS_FILE}" folders)
set(failed "")
set(count 0)
foreach(folder ${folders})
  if(folder MATCHES "^testing/")
    continue()
  endif()
  math(EXPR count "${count} + 1")
  if(NOT EXISTS "${SOURCE_DIR}/${folder}/README.md")
    list(APPEND failed "${folder}/ has no README.md")
  endif()
endforeach()
if(count EQUAL 0)
  list(APPEND failed "no component folders in ${FOLDERS_FILE}")
endif()

# <readme> names each entry of <entries> (as it is written there, e.g. "support/").
function(check_listed readme entries)
  file(READ "${SOURCE_DIR}/${readme}" text)
  foreach(entry ${entries})
    string(FIND "${text}" "${entry}" pos)
    if(pos EQUAL -1)
      list(APPEND failed "${readme} does not name ${entry}")
    endif()
  endforeach()
  set(failed "${failed}" PARENT_SCOPE)
endfunction()

file(GLOB children LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}/testing" "${SOURCE_DIR}/testing/*")
set(helpers "")
foreach(child ${children})
  if(IS_DIRECTORY "${SOURCE_DIR}/testing/${child}")
    list(APPEND helpers "${child}/")
  endif()
endforeach()
check_listed(testing/README.md "${helpers}")

file(GLOB tests RELATIVE "${SOURCE_DIR}/integration" "${SOURCE_DIR}/integration/*_test.cpp")
check_listed(integration/README.md "${tests}")

if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "${text}")
endif()
