# A C++ consumer that compiles Tarsa300.hpp below C++20 gets one error that says so,
# not a score of them about std::span; from C++20 on the header compiles.
#
# -DCXX=compiler -DINCLUDE=the consumer's include folders, joined with "|"
# -DWORK_DIR=scratch folder
string(REPLACE "|" ";" folders "${INCLUDE}")
set(flags "")
foreach(folder IN LISTS folders)
  list(APPEND flags -I${folder})
endforeach()
file(MAKE_DIRECTORY ${WORK_DIR})
set(program ${WORK_DIR}/consumer.cpp)
file(WRITE ${program} "#include \"Tarsa300.hpp\"\nint main() { return 0; }\n")
# 2b: the next standard by the name both gcc 12 and clang 14 know.
foreach(standard 11 14 17 20 2b)
  execute_process(COMMAND ${CXX} -std=c++${standard} -fsyntax-only ${flags} ${program}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX MATCHALL "error:" errors "${out}")
  list(LENGTH errors count)
  if(standard STREQUAL 20 OR standard STREQUAL 2b)
    if(NOT rc EQUAL 0)
      message(SEND_ERROR "C++${standard}: the header does not compile:\n${out}")
    endif()
  elseif(rc EQUAL 0 OR NOT count EQUAL 1 OR NOT out MATCHES "Tarsa300.hpp needs C\\+\\+20")
    message(SEND_ERROR "C++${standard}: not the one error that asks for C++20 (${count}):\n${out}")
  endif()
endforeach()
