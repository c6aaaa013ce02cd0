cmake_policy(SET CMP0057 NEW)
# Compares the dynamic symbol table of the shared library with what the public headers
# declare, exactly: the C functions of Tarsa300.h (every line starting with
# TARSA300_API), the first release's under version TARSA300_1 and the result-name
# functions under TARSA300_1.1; and the C++ interface of Tarsa300.hpp, the symbols
# listed below, each under the node of the release that added it. No other symbol, and
# a versioned SONAME. A declared function that no source defines fails.

# The C functions added after the first release (version node TARSA300_1.1).
set(C_NAMES_1_1 tarsa300_result_name tarsa300_result_text)
set(C_NAMES_1_COUNT 53)
# The C++ interface's symbols, demangled, with a std::span's extent left out (it is
# the largest size_t, which differs between 32 and 64 bits). Functions defined in the
# header (inline) have none. 1.1.0's, under TARSA300_1.1:
set(CXX_WANTED_1_1
  "tarsa300::Card::Card(tarsa300::Card&&)"
  "tarsa300::Card::abort_configuration()"
  "tarsa300::Card::analog_input(int, int) const"
  "tarsa300::Card::attach(void*)"
  "tarsa300::Card::attach_ehmi(void*)"
  "tarsa300::Card::begin_configuration()"
  "tarsa300::Card::bring_up()"
  "tarsa300::Card::bring_up_extended()"
  "tarsa300::Card::bring_up_presence(int) const"
  "tarsa300::Card::bus301_bring_up()"
  "tarsa300::Card::bus301_configure_encoder(int, EncoderChannelConfig const&)"
  "tarsa300::Card::bus301_online_count() const"
  "tarsa300::Card::bus301_read(int, std::span<unsigned short>) const"
  "tarsa300::Card::bus301_read_encoder(int) const"
  "tarsa300::Card::bus301_read_registers() const"
  "tarsa300::Card::bus301_reset()"
  "tarsa300::Card::bus301_scan()"
  "tarsa300::Card::bus301_write(int, std::span<unsigned short const>)"
  "tarsa300::Card::clear_station_alarm(int)"
  "tarsa300::Card::close()"
  "tarsa300::Card::commit_analog_channels(int)"
  "tarsa300::Card::configure_baud(int, tarsa300::Baud)"
  "tarsa300::Card::configure_station(int, int, int, tarsa300::Baud)"
  "tarsa300::Card::download_module(ModuleDescriptor&, tarsa300::DownloadStep)"
  "tarsa300::Card::ehmi_bring_up()"
  "tarsa300::Card::ehmi_configure_station(int, int, int, tarsa300::Baud)"
  "tarsa300::Card::enable_station(int, bool)"
  "tarsa300::Card::finish_configuration()"
  "tarsa300::Card::finish_configuration_extended()"
  "tarsa300::Card::input_bit(int, int, int) const"
  "tarsa300::Card::input_word(int, int) const"
  "tarsa300::Card::input_words(int, int, std::span<unsigned short>) const"
  "tarsa300::Card::is_open() const"
  "tarsa300::Card::load_station_list(std::filesystem::__cxx11::path const&)"
  "tarsa300::Card::map_ehmi()"
  "tarsa300::Card::open(tarsa300::OpenOptions const&)"
  "tarsa300::Card::open_ehmi()"
  "tarsa300::Card::operator=(tarsa300::Card&&)"
  "tarsa300::Card::output_bit(int, int, int) const"
  "tarsa300::Card::output_word(int, int) const"
  "tarsa300::Card::pci_address[abi:cxx11]() const"
  "tarsa300::Card::read(int, std::span<unsigned char>) const"
  "tarsa300::Card::read_ehmi(int, std::span<unsigned char>) const"
  "tarsa300::Card::read_only() const"
  "tarsa300::Card::read_station_area(int, int, std::span<unsigned char>) const"
  "tarsa300::Card::reset_all_outputs()"
  "tarsa300::Card::send_open(int, tarsa300::Baud)"
  "tarsa300::Card::set_analog_baud(int, tarsa300::Baud)"
  "tarsa300::Card::set_analog_output(int, int, unsigned short)"
  "tarsa300::Card::set_output_bit(int, int, int, bool)"
  "tarsa300::Card::set_output_word(int, int, unsigned short)"
  "tarsa300::Card::set_output_words(int, int, std::span<unsigned short const>)"
  "tarsa300::Card::station_flag(int) const"
  "tarsa300::Card::station_modules(int)"
  "tarsa300::Card::station_present(int) const"
  "tarsa300::Card::station_status(int) const"
  "tarsa300::Card::stop_station_cpu(int)"
  "tarsa300::Card::test_presence(int)"
  "tarsa300::Card::write(int, std::span<unsigned char const>)"
  "tarsa300::Card::write_ehmi(int, std::span<unsigned char const>)"
  "tarsa300::Card::write_analog_channel(int, int, int, AnalogChannelRecord const&)"
  "tarsa300::Card::write_station_outputs(int, int, std::span<unsigned char const>)"
  "tarsa300::Card::~Card()"
  "tarsa300::baud_name(int)"
  "tarsa300::baud_rate(int)"
  "tarsa300::check_station_list(std::filesystem::__cxx11::path const&)"
  "tarsa300::describe_block(ModuleDescriptor const&)"
  "tarsa300::result_category()")
# 1.2.0's, under TARSA300_1.2 (find_cards the default there; its 1.1.0 version, with that
# release's CardInfo, stays under TARSA300_1.1 for the programs built against it).
set(CXX_WANTED_1_2
  "tarsa300::Card::health() const"
  "tarsa300::Card::record(std::filesystem::__cxx11::path const&)"
  "tarsa300::Card::stop_recording()"
  "tarsa300::bind_vfio(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)"
  "tarsa300::find_cards()"
  "tarsa300::parse_pci_address(std::basic_string_view<char, std::char_traits<char> >)"
  "tarsa300::unbind_vfio(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&)")
set(CXX_OLD_VERSIONS "tarsa300::find_cards()@TARSA300_1.1")
set(CXX_WANTED ${CXX_WANTED_1_1} ${CXX_WANTED_1_2})

function(read_declarations header out)
  file(STRINGS ${header} lines REGEX "^TARSA300_API ")
  set(names "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^TARSA300_API [A-Za-z0-9_:&<> ]+[ *&]+([A-Za-z_][A-Za-z0-9_]*)\\(")
      message(FATAL_ERROR "cannot read the declaration: ${line}")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

read_declarations(${HEADER} DECLARED)
list(LENGTH DECLARED declaredCount)
if(declaredCount EQUAL 0)
  message(FATAL_ERROR "no declarations found in ${HEADER}")
endif()
set(C_NAMES_1 ${DECLARED})
list(REMOVE_ITEM C_NAMES_1 ${C_NAMES_1_1})
list(LENGTH C_NAMES_1 count1)
if(NOT count1 EQUAL C_NAMES_1_COUNT)
  message(FATAL_ERROR "Tarsa300.h declares ${count1} functions of the first release, not ${C_NAMES_1_COUNT}")
endif()
foreach(name IN LISTS C_NAMES_1_1)
  if(NOT name IN_LIST DECLARED)
    message(FATAL_ERROR "Tarsa300.h does not declare ${name}")
  endif()
endforeach()

# Every function Tarsa300.hpp declares for export is one of the listed symbols.
read_declarations(${CXX_HEADER} CXX_DECLARED)
foreach(name IN LISTS CXX_DECLARED)
  set(found FALSE)
  foreach(symbol IN LISTS CXX_WANTED)
    string(FIND "${symbol}" "tarsa300::${name}(" at)
    if(at EQUAL 0)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "Tarsa300.hpp declares ${name}, which the list of C++ symbols lacks")
  endif()
endforeach()

set(WANTED "")
foreach(name IN LISTS C_NAMES_1)
  list(APPEND WANTED "${name}@@TARSA300_1")
endforeach()
foreach(name IN LISTS C_NAMES_1_1 CXX_WANTED_1_1)
  list(APPEND WANTED "${name}@@TARSA300_1.1")
endforeach()
foreach(name IN LISTS CXX_WANTED_1_2)
  list(APPEND WANTED "${name}@@TARSA300_1.2")
endforeach()
list(APPEND WANTED ${CXX_OLD_VERSIONS})

execute_process(COMMAND nm -D -C --defined-only ${LIBRARY}
  OUTPUT_VARIABLE NM_OUT RESULT_VARIABLE NM_RC)
if(NOT NM_RC EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" NM_LINES "${NM_OUT}")
set(ACTUAL "")
foreach(line IN LISTS NM_LINES)
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    # The version nodes themselves appear as absolute symbols.
    if(NOT kind STREQUAL "A")
      string(REGEX REPLACE ", [0-9]+u?l?>" ">" name "${name}")
      list(APPEND ACTUAL "${name}")
    endif()
  endif()
endforeach()
# A constructor or destructor has two symbols (complete and base object) of one name.
list(REMOVE_DUPLICATES ACTUAL)
list(SORT ACTUAL)
list(SORT WANTED)
if(NOT ACTUAL STREQUAL WANTED)
  set(extra ${ACTUAL})
  list(REMOVE_ITEM extra ${WANTED})
  set(missing ${WANTED})
  list(REMOVE_ITEM missing ${ACTUAL})
  string(REPLACE ";" "\n    " extra "${extra}")
  string(REPLACE ";" "\n    " missing "${missing}")
  message(FATAL_ERROR "exports differ from the headers\n  not declared (or in another version):\n    ${extra}\n  declared but not exported:\n    ${missing}")
endif()
list(LENGTH ACTUAL count)
execute_process(COMMAND objdump -p ${LIBRARY} OUTPUT_VARIABLE DYN)
if(NOT DYN MATCHES "SONAME +libtarsa300\\.so\\.[0-9]+")
  message(FATAL_ERROR "no versioned SONAME")
endif()
message(STATUS "${count} exports, as declared")
