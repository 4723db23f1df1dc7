# Install step (cmake/package.cmake sets the variables): copies the header
# roots and every header of this tree they include, directly or through
# others, keeping their paths below the source root.  Only quoted includes
# of files that exist in the tree are followed; system and library headers
# are the dependencies' own.
cmake_policy(VERSION 3.25)  # install scripts run under the old policies otherwise
set(todo)
foreach(root IN LISTS VELMORA_HEADER_ROOTS)
  file(GLOB matches RELATIVE ${VELMORA_SOURCE_DIR} ${VELMORA_SOURCE_DIR}/${root})
  foreach(header IN LISTS matches)
    if(NOT header MATCHES "${VELMORA_HEADER_EXCLUDE}")
      list(APPEND todo ${header})
    endif()
  endforeach()
endforeach()

set(seen)
while(todo)
  list(POP_FRONT todo header)
  if(header IN_LIST seen)
    continue()
  endif()
  list(APPEND seen ${header})
  file(STRINGS ${VELMORA_SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" included "${line}")
    if(EXISTS ${VELMORA_SOURCE_DIR}/${included} AND NOT included IN_LIST seen)
      list(APPEND todo ${included})
    endif()
  endforeach()
endwhile()

list(SORT seen)
foreach(header IN LISTS seen)
  get_filename_component(dir ${header} DIRECTORY)
  file(INSTALL ${VELMORA_SOURCE_DIR}/${header} DESTINATION ${VELMORA_HEADER_DESTINATION}/${dir})
endforeach()
