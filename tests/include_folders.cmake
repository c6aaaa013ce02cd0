# What a consumer of the library can include, with the include folders it gets: a program
# built against tarsa300 (the examples, the Python package) and one that also takes the
# card's facts (tarsa300_window_layout: the tools, the simulated card). Each reaches the
# public headers, and the tools the card's facts, but no internal header of the library.
# The consumer's folder holds the public headers and nothing else.
#
# -DCXX=compiler -DCONSUMER=folders -DTOOL=folders (each list joined with "|")
# -DWORK_DIR=scratch folder
string(REPLACE "|" ";" consumer "${CONSUMER}")
string(REPLACE "|" ";" tool "${TOOL}")
list(APPEND tool ${consumer})

set(public Tarsa300.h Tarsa300.hpp Tarsa300Version.h)
foreach(folder IN LISTS consumer)
  file(GLOB held RELATIVE ${folder} ${folder}/*)
  list(SORT held)
  if(NOT held STREQUAL public)
    message(SEND_ERROR "${folder} holds \"${held}\", not only \"${public}\"")
  endif()
endforeach()

# header | whose folders | whether it is reachable
set(cases
  "Tarsa300.h|consumer|yes"
  "Tarsa300.hpp|consumer|yes"
  "Tarsa300Version.h|consumer|yes"
  "bus/StationTable.h|consumer|no"
  "board/WindowBases.h|consumer|no"
  "CardState.h|consumer|no"
  "WindowLayout.h|consumer|no"
  "platform/Platform.h|consumer|no"
  "Tarsa300.hpp|tool|yes"
  "WindowLayout.h|tool|yes"
  "PciIds.h|tool|yes"
  "bus/StationTable.h|tool|no"
  "io/OutputShadow.h|tool|no"
  "download/DownloadSession.h|tool|no"
  "board/WindowLayout.h|tool|no"
  "platform/linux/SysfsPci.h|tool|no"
  "platform/linux/SimulatedCardTree.h|tool|no")

file(MAKE_DIRECTORY ${WORK_DIR})
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 header)
  list(GET fields 1 who)
  list(GET fields 2 reachable)
  set(flags "")
  foreach(folder IN LISTS ${who})
    list(APPEND flags -I${folder})
  endforeach()
  math(EXPR index "${index} + 1")
  set(program ${WORK_DIR}/probe${index}.cpp)
  file(WRITE ${program} "#include \"${header}\"\nint main() { return 0; }\n")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(reachable STREQUAL "yes" AND NOT rc EQUAL 0)
    message(SEND_ERROR "the ${who}'s folders do not reach ${header}:\n${out}")
  elseif(reachable STREQUAL "no" AND rc EQUAL 0)
    message(SEND_ERROR "the ${who}'s folders reach the internal ${header}")
  elseif(reachable STREQUAL "no" AND NOT out MATCHES "${header}.*(No such file|not found)")
    message(SEND_ERROR "${header} failed for the ${who} for another reason than its absence:\n${out}")
  endif()
endforeach()
