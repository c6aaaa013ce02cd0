cmake_policy(SET CMP0057 NEW)
# Compares the dynamic symbol table of the shared library with the functions Tarsa300.h
# declares (every line starting with TARSA300_API): exactly those, no more, no C++
# symbols; and a versioned SONAME. A declared function that no source defines fails.

# Declared functions not yet built. Each group goes when its subsystem lands; a name
# left here once it is built fails the test as well.
set(NOT_YET_BUILT_MAILBOX
  TarsaSendOpen
  Tarsa300AnalogChannelCfg
  KQ_Tarsa300AnalogChannelCfg
  Tarsa300AnalogSetBaudRate
  KQ_Tarsa300AnalogSetBaudRate)
set(NOT_YET_BUILT ${NOT_YET_BUILT_MAILBOX})

file(STRINGS ${HEADER} DECLARATIONS REGEX "^TARSA300_API ")
set(DECLARED "")
foreach(line IN LISTS DECLARATIONS)
  if(NOT line MATCHES "^TARSA300_API [A-Za-z0-9_]+[ *]+([A-Za-z_][A-Za-z0-9_]*)\\(")
    message(FATAL_ERROR "cannot read the declaration: ${line}")
  endif()
  list(APPEND DECLARED ${CMAKE_MATCH_1})
endforeach()
list(LENGTH DECLARED declaredCount)
if(declaredCount EQUAL 0)
  message(FATAL_ERROR "no declarations found in ${HEADER}")
endif()
foreach(name IN LISTS NOT_YET_BUILT)
  if(NOT name IN_LIST DECLARED)
    message(FATAL_ERROR "${name} is listed as not yet built but not declared")
  endif()
endforeach()
set(WANTED ${DECLARED})
list(REMOVE_ITEM WANTED ${NOT_YET_BUILT})

execute_process(COMMAND nm -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE NM_OUT RESULT_VARIABLE NM_RC)
if(NOT NM_RC EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" NM_LINES "${NM_OUT}")
set(ACTUAL "")
foreach(line IN LISTS NM_LINES)
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^@ ]+)")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    # The version node itself appears as an absolute symbol.
    if(NOT kind STREQUAL "A")
      list(APPEND ACTUAL ${name})
    endif()
  endif()
endforeach()
list(SORT ACTUAL)
list(SORT WANTED)
if(NOT ACTUAL STREQUAL WANTED)
  set(extra ${ACTUAL})
  list(REMOVE_ITEM extra ${WANTED})
  set(missing ${WANTED})
  list(REMOVE_ITEM missing ${ACTUAL})
  message(FATAL_ERROR "exports differ from Tarsa300.h\n  not declared (or listed as not yet built): ${extra}\n  declared but not defined: ${missing}")
endif()
list(LENGTH ACTUAL count)
execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE DYN)
if(NOT DYN MATCHES "SONAME +libtarsa300\\.so\\.[0-9]+")
  message(FATAL_ERROR "no versioned SONAME")
endif()
message(STATUS "${count} exports, as declared")
