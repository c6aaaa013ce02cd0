"""A Card that holds no card, closed or never opened: every operation raises Error
(NO_WINDOW) before anything else, and writes nothing into a window it was given; the
table below has a row for every operation, which the last test checks against
Tarsa300.hpp's Card and the package's own."""

import mmap
import pathlib
import sys

import pytest

import tarsa300
from tarsa300 import (AnalogChannelRecord, Baud, Card, DownloadStep, EncoderChannelConfig,
                      Error, ModuleDescriptor, ResultCode)

SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "support"))
import public_surface  # noqa: E402

OPERATIONS = {
    "read": lambda c: c.read(0, 4),
    "read_into": lambda c: c.read_into(0, bytearray(4)),
    "write": lambda c: c.write(0, b"\x01\x02"),
    # No such folder: a check of the path before the card's would raise ARGUMENT.
    "record": lambda c: c.record("/nonexistent/hollow.rec"),
    "read_station_area": lambda c: c.read_station_area(1, 0, 4),
    "write_station_outputs": lambda c: c.write_station_outputs(1, 0, b"\x01"),
    "bring_up": lambda c: c.bring_up(),
    "bring_up_extended": lambda c: c.bring_up_extended(),
    "station_present": lambda c: c.station_present(1),
    "bring_up_presence": lambda c: c.bring_up_presence(1),
    "test_presence": lambda c: c.test_presence(2),
    "configuration": lambda c: c.configuration().__enter__(),
    "begin_configuration": lambda c: c.begin_configuration(),
    "configure_station": lambda c: c.configure_station(1, 8, 8, Baud.MBIT_1),
    "configure_baud": lambda c: c.configure_baud(1, Baud.MBIT_1),
    "enable_station": lambda c: c.enable_station(1, True),
    "station_flag": lambda c: c.station_flag(1),
    "reset_all_outputs": lambda c: c.reset_all_outputs(),
    "finish_configuration": lambda c: c.finish_configuration(),
    "finish_configuration_extended": lambda c: c.finish_configuration_extended(),
    "abort_configuration": lambda c: c.abort_configuration(),
    "station_status": lambda c: c.station_status(1),
    "stop_station_cpu": lambda c: c.stop_station_cpu(1),
    "clear_station_alarm": lambda c: c.clear_station_alarm(1),
    "set_output_word": lambda c: c.set_output_word(1, 0, 0x1234),
    "set_output_words": lambda c: c.set_output_words(1, 0, [1, 2]),
    "set_output_bit": lambda c: c.set_output_bit(1, 0, 3, True),
    "input_word": lambda c: c.input_word(1, 0),
    "input_words": lambda c: c.input_words(1, 0, 2),
    "input_bit": lambda c: c.input_bit(1, 0, 3),
    "output_word": lambda c: c.output_word(1, 0),
    "output_bit": lambda c: c.output_bit(1, 0, 3),
    "set_analog_output": lambda c: c.set_analog_output(1, 2, 0x0100),
    "analog_input": lambda c: c.analog_input(1, 2),
    # No such file: a check of the file before the card's would raise ARGUMENT.
    "load_station_list": lambda c: c.load_station_list("/nonexistent/x.ini"),
    "download_module": lambda c: c.download_module(ModuleDescriptor(10000, station=1),
                                                   DownloadStep.ONLY),
    "station_modules": lambda c: c.station_modules(1),
    "send_open": lambda c: c.send_open(1, Baud.MBIT_1),
    "write_analog_channel": lambda c: c.write_analog_channel(1, 0, 0, AnalogChannelRecord()),
    "commit_analog_channels": lambda c: c.commit_analog_channels(1),
    "set_analog_baud": lambda c: c.set_analog_baud(1, Baud.MBIT_1),
    "bus301_reset": lambda c: c.bus301_reset(),
    "bus301_scan": lambda c: c.bus301_scan(),
    "bus301_bring_up": lambda c: c.bus301_bring_up(),
    "bus301_online_count": lambda c: c.bus301_online_count(),
    "bus301_write": lambda c: c.bus301_write(2, [1, 2]),
    "bus301_read": lambda c: c.bus301_read(2, 2),
    "bus301_read_registers": lambda c: c.bus301_read_registers(),
    "bus301_configure_encoder": lambda c: c.bus301_configure_encoder(2, EncoderChannelConfig()),
    "bus301_read_encoder": lambda c: c.bus301_read_encoder(2),
    "attach_ehmi": lambda c: c.attach_ehmi(bytearray(16384)),
    "map_ehmi": lambda c: c.map_ehmi(),
    "open_ehmi": lambda c: c.open_ehmi(),
    "read_ehmi": lambda c: c.read_ehmi(0, 4),
    "write_ehmi": lambda c: c.write_ehmi(0, b"\x01"),
    "ehmi_bring_up": lambda c: c.ehmi_bring_up(),
    "ehmi_configure_station": lambda c: c.ehmi_configure_station(1, 8, 8, Baud.MBIT_1),
}
# What a Card knows of itself, without the card: no operation. stop_recording, like
# close, has nothing to do on a Card that holds no card, and throws nothing.
NOT_OPERATIONS = {"open", "attach", "close", "is_open", "pci_address", "read_only", "health",
                  "stop_recording"}


def closed():
    # A caller's window and an eHMI window, given and then closed: neither is written
    # after the close.
    window, ehmi = bytearray(16384), bytearray(b"\x5a" * 16384)
    card = Card.attach(window)
    card.attach_ehmi(ehmi)
    card.close()
    return card, window, ehmi


def never_opened():
    return Card(), bytearray(16384), bytearray(b"\x5a" * 16384)


@pytest.mark.parametrize("name", sorted(OPERATIONS))
@pytest.mark.parametrize("hollow", [closed, never_opened], ids=lambda f: f.__name__)
def test_every_operation_raises_no_window_and_writes_nothing(hollow, name):
    card, window, ehmi = hollow()
    with pytest.raises(Error) as raised:
        OPERATIONS[name](card)
    assert raised.value.code == ResultCode.NO_WINDOW, str(raised.value)
    assert str(raised.value).split(": ")[1].startswith("the Card "), str(raised.value)
    assert window == bytearray(16384) and ehmi == bytearray(b"\x5a" * 16384)
    assert not card.is_open


def test_the_table_has_every_operation_of_the_header_and_the_package():
    _, cpp = public_surface.parse_public_headers(SOURCE / "library" / "Tarsa300")
    header = cpp.scope("tarsa300").records["Card"].method_names(operations_only=True)
    package = {n for n in dir(Card) if not n.startswith("_")}
    assert (header | package) - NOT_OPERATIONS == set(OPERATIONS)


def test_a_closed_card_lets_its_windows_go():
    # Released at close, as the card no longer holds their addresses.
    card, window, ehmi = closed()
    window.extend(b"more")
    ehmi.clear()
    assert len(window) == 16388 and len(ehmi) == 0
    assert "closed" in repr(card)


def test_an_ehmi_window_closed_after_the_card_is_never_written():
    # An mmap the caller closes once the Card is closed: the Card kept its address and
    # wrote it (the process died of it, SIGSEGV); it forgets it now.
    window = mmap.mmap(-1, 16384)
    card = Card.attach(bytearray(16384))
    card.attach_ehmi(window)
    card.write_ehmi(0x10, b"\x42")
    assert window[0x10] == 0x42
    card.close()
    window.close()
    for write in (lambda: card.write_ehmi(0x10, b"\x43"),
                  lambda: card.ehmi_configure_station(1, 8, 8, Baud.MBIT_1)):
        with pytest.raises(Error) as raised:
            write()
        assert raised.value.code == ResultCode.NO_WINDOW
