# Part of the installed Tarsa300 CMake package: tests of a user's program against the
# simulated card, and against a recording of a real card. find_package(Tarsa300)
# includes it when tarsa-sim was installed (target Tarsa300::tarsa-sim).
#
#   tarsa300_add_sim_test(NAME <name> [PROFILE <profile>...] COMMAND <program> [<arg>...]
#                         [WORKING_DIRECTORY <dir>])
#
# adds a ctest test that runs <program> under `tarsa-sim run`: a fresh simulated card is
# served as a virtual PCI device, the program finds it by discovery (KQ_OpenExtMdl)
# through TARSA300_SYSFS_ROOT, and the test passes when the program exits with 0.
# <program> may be a target of the project. <profile> is a profile file (give an
# absolute path, e.g. ${CMAKE_CURRENT_SOURCE_DIR}/bench.json) or the name of an
# installed one (demo, full-bus, analog-rack, bus301, faulty, ehmi); without it every
# station is a digital station with input words 0. Several profiles are several cards
# (0000:03:00.0, 0000:04:00.0, ...), one each. Set further test properties with
# set_tests_properties(<name> ...).
# Adds test NAME running `tarsa-sim <arguments...> -- <program> <args...>`, with
# COMMAND's first word a target or a path and WORKING_DIRECTORY passed on.
function(_tarsa300_add_tarsa_sim_test name directory command)
  list(POP_FRONT command program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  set(where "")
  if(directory)
    set(where WORKING_DIRECTORY ${directory})
  endif()
  add_test(NAME ${name} COMMAND Tarsa300::tarsa-sim ${ARGN} -- ${program} ${command} ${where})
endfunction()

function(tarsa300_add_sim_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;WORKING_DIRECTORY" "PROFILE;COMMAND")
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "tarsa300_add_sim_test: NAME and COMMAND are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarsa300_add_sim_test: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(profile "")
  foreach(one IN LISTS arg_PROFILE)
    list(APPEND profile --profile ${one})
  endforeach()
  _tarsa300_add_tarsa_sim_test(${arg_NAME} "${arg_WORKING_DIRECTORY}" "${arg_COMMAND}"
    run ${profile})
endfunction()

#   tarsa300_add_replay_test(NAME <name> RECORDING <file> COMMAND <program> [<arg>...]
#                            [PROFILE <profile>...] [IGNORE_OFFSETS <ranges>...]
#                            [TIMING_SLACK <ms>] [ON_DIVERGENCE stop|continue]
#                            [WORKING_DIRECTORY <dir>])
#
# adds a ctest test that runs <program> under `tarsa-sim replay <file>`: the library in
# it answers with what the card answered when <file> was recorded (TARSA300_RECORD=<file>
# at the machine), and the test fails at the first access that differs from the
# recording (tarsa-sim then prints where and exits with 3, leaving both sides as VCD in
# the test's working directory), or when the program fails. <program> may be a target of
# the project. IGNORE_OFFSETS, TIMING_SLACK and ON_DIVERGENCE are tarsa-sim replay's
# --ignore-offsets, --timing-slack and --on-divergence; PROFILE the model that takes
# over with ON_DIVERGENCE continue (one per card of the recording, of its device id).
function(tarsa300_add_replay_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg ""
    "NAME;RECORDING;TIMING_SLACK;ON_DIVERGENCE;WORKING_DIRECTORY"
    "PROFILE;IGNORE_OFFSETS;COMMAND")
  if(NOT arg_NAME OR NOT arg_RECORDING OR NOT arg_COMMAND)
    message(FATAL_ERROR "tarsa300_add_replay_test: NAME, RECORDING and COMMAND are required")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tarsa300_add_replay_test: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  set(replay "")
  foreach(one IN LISTS arg_PROFILE)
    list(APPEND replay --profile ${one})
  endforeach()
  foreach(one IN LISTS arg_IGNORE_OFFSETS)
    list(APPEND replay --ignore-offsets ${one})
  endforeach()
  if(DEFINED arg_TIMING_SLACK)
    list(APPEND replay --timing-slack ${arg_TIMING_SLACK})
  endif()
  if(arg_ON_DIVERGENCE)
    list(APPEND replay --on-divergence ${arg_ON_DIVERGENCE})
  endif()
  _tarsa300_add_tarsa_sim_test(${arg_NAME} "${arg_WORKING_DIRECTORY}" "${arg_COMMAND}"
    replay ${arg_RECORDING} ${replay})
endfunction()
