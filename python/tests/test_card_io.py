"""One card on the demo bench: process I/O, the window, a station list, bad arguments."""

import pathlib

import pytest

import tarsa300
from tarsa300 import Baud, Error, ResultCode

SOURCE = pathlib.Path(__file__).resolve().parents[2]
STATION_LIST = SOURCE / "tools/tarsa/examples/demo-stations.ini"


def outputs_of(card, station, count):
    # A station's output bytes as the card sees them: window offset station * 512 + 256.
    return card.read(station * 512 + 256, count)


def test_process_io_round_trip(card):
    assert [card.station_present(s) for s in (1, 2, 4)] == [True, False, True]
    with card.configuration():
        card.configure_station(1, 4, 4, Baud.MBIT_2)
        card.configure_station(4, 8, 8, Baud.MBIT_1)
    # The demo's inputs, as its profile sets them.
    assert card.input_word(1, 0) == 0x00A5
    assert card.input_words(1, 0, 2) == [0x00A5, 0x8001]
    bits = card.input_bit(1, 1, 15), card.input_bit(1, 1, 14), card.input_bit(1, 0, 0)
    assert bits == (True, False, True)
    assert card.input_words(4, 0, 4) == [0x4B00, 0x4B01, 0x4B02, 0x4B03]
    assert card.read_station_area(1, 0, 4) == b"\xa5\x00\x01\x80"
    # Outputs land in the window low byte first, and the shadow keeps them.
    card.set_output_word(4, 0, 0x0102)
    card.set_output_words(4, 1, [0x0304, 0x0506, 0x0708])
    assert outputs_of(card, 4, 8) == bytes([2, 1, 4, 3, 6, 5, 8, 7])
    card.set_output_bit(4, 0, 15, True)
    assert outputs_of(card, 4, 2) == b"\x02\x81"
    assert [card.output_word(4, i) for i in range(4)] == [0x8102, 0x0304, 0x0506, 0x0708]
    assert card.output_bit(4, 0, 15) and not card.output_bit(4, 0, 14)


def test_buffers_of_every_kind(card):
    card.write_station_outputs(4, 0, bytearray(b"\x11\x22"))
    card.write_station_outputs(4, 2, memoryview(b"\x00\x33\x44")[1:])
    card.write(4 * 512 + 256 + 4, b"\x55")
    assert outputs_of(card, 4, 5) == b"\x11\x22\x33\x44\x55"
    into = bytearray(5)
    card.read_into(4 * 512 + 256, into)
    assert into == b"\x11\x22\x33\x44\x55"
    view = memoryview(bytearray(8))
    card.read_into(4 * 512 + 256, view[2:5])
    assert view.tobytes() == b"\x00\x00\x11\x22\x33\x00\x00\x00"


def test_station_list_loads_from_a_path(card):
    report = card.load_station_list(STATION_LIST)  # a pathlib.Path
    assert report.path == STATION_LIST
    # What the list set up is running: station 1 with 4 bytes each way at 2 Mbit/s
    # (control byte 3 << 1 | 1 = 0x07), station 4 with 8 each way at 1 Mbit/s (0x03).
    assert card.read_station_area(1, 509, 3) == b"\x07\x04\x04"
    assert card.read_station_area(4, 509, 3) == b"\x03\x08\x08"
    assert card.input_word(4, 3) == 0x4B03
    card.load_station_list(str(STATION_LIST))  # a str too
    missing = STATION_LIST.with_name("no-such-list.ini")
    with pytest.raises(Error) as raised:
        card.load_station_list(missing)
    assert raised.value.code == ResultCode.ARGUMENT
    # Which file, and why, in the system's words.
    assert str(raised.value).startswith(
        f"load_station_list: {missing}: No such file or directory: "), str(raised.value)
    card.load_station_list(STATION_LIST)


def test_an_error_says_which_operation_and_argument_the_code_unchanged(card):
    with pytest.raises(Error) as raised:
        card.set_output_word(16, 0, 1)
    error = raised.value
    assert str(error).startswith("set_output_word: station 16 is outside 0..15: ")
    assert (error.code, error.name) == (ResultCode.ARGUMENT, "TARSA_ERR_ARGUMENT")
    assert error.text == tarsa300.result_text(7)
    with pytest.raises(Error) as raised:
        card.read(0, -1)
    assert str(raised.value).startswith("read: length -1 is outside 0..65535: ")


def test_a_baud_outside_the_four_codes_is_refused_before_any_access(card):
    # pybind11 makes a Baud of any number; the control byte's two bits would have made
    # 99 into 2 Mbit/s.
    before = card.read_station_area(1, 509, 3)
    for call in (lambda: card.configure_station(1, 8, 8, tarsa300.Baud(99)),
                 lambda: card.configure_baud(1, tarsa300.Baud(99)),
                 lambda: card.set_analog_baud(1, tarsa300.Baud(4))):
        with pytest.raises(Error) as raised:
            call()
        assert raised.value.code == ResultCode.ARGUMENT
        assert " is not one of the codes 0..3" in str(raised.value)
    assert card.read_station_area(1, 509, 3) == before


NOT_WRITABLE = (TypeError, BufferError)


def case(name, call, error):
    return pytest.param(call, error, id=name)


@pytest.mark.parametrize("call, error", [
    # Out of the library's range: its own code, before any access.
    case("station 16", lambda c: c.set_output_word(16, 0, 1), ResultCode.ARGUMENT),
    case("word 4", lambda c: c.set_output_word(1, 4, 1), ResultCode.ARGUMENT),
    case("words past 3", lambda c: c.set_output_words(1, 2, [1, 2, 3]), ResultCode.ARGUMENT),
    case("station -1", lambda c: c.input_word(-1, 0), ResultCode.ARGUMENT),
    case("count -1", lambda c: c.input_words(1, 0, -1), ResultCode.ARGUMENT),
    case("count 10**12", lambda c: c.input_words(1, 0, 10**12), ResultCode.ARGUMENT),
    case("bit 16", lambda c: c.input_bit(1, 0, 16), ResultCode.ARGUMENT),
    case("channel 120", lambda c: c.analog_input(1, 120), ResultCode.ARGUMENT),
    case("read past the window", lambda c: c.read(16380, 8), ResultCode.ARGUMENT),
    case("read 1 MiB", lambda c: c.read(0, 2**20), ResultCode.ARGUMENT),
    case("area past the window", lambda c: c.read_station_area(31, 500, 20),
         ResultCode.ARGUMENT),
    case("write nothing", lambda c: c.write(0, b""), ResultCode.WRITE_LENGTH),
    case("present 16", lambda c: c.station_present(16), ResultCode.ARGUMENT),
    # Not what the parameter takes: a Python exception from the binding.
    case("word 65536", lambda c: c.set_output_word(1, 0, 65536), TypeError),
    case("word -1", lambda c: c.set_output_word(1, 0, -1), TypeError),
    case("station as str", lambda c: c.set_output_word("1", 0, 1), TypeError),
    case("station 2**40", lambda c: c.set_output_word(2**40, 0, 1), TypeError),
    case("index as float", lambda c: c.set_output_word(1, 0.0, 1), TypeError),
    case("words as bytes", lambda c: c.set_output_words(1, 0, b"\x01\x02"), TypeError),
    case("a word as str", lambda c: c.set_output_words(1, 0, [1, "2"]), TypeError),
    case("baud as int", lambda c: c.configure_station(1, 4, 4, 3), TypeError),
    case("write a str", lambda c: c.write(0, "text"), TypeError),
    case("write a list", lambda c: c.write(0, [1, 2]), TypeError),
    case("write a strided view", lambda c: c.write(0, memoryview(bytearray(8))[::2]),
         BufferError),
    case("read into bytes", lambda c: c.read_into(0, b"read-only"), NOT_WRITABLE),
    case("descriptor as str",
         lambda c: c.download_module("10000", tarsa300.DownloadStep.ONLY), TypeError),
    case("path as int", lambda c: c.load_station_list(42), TypeError),
    case("attach a small buffer", lambda c: tarsa300.Card.attach(bytearray(100)), ValueError),
    case("attach bytes", lambda c: tarsa300.Card.attach(bytes(16384)), NOT_WRITABLE),
])
def test_bad_arguments_raise_and_the_card_carries_on(card, call, error):
    if isinstance(error, ResultCode):
        with pytest.raises(Error) as raised:
            call(card)
        assert raised.value.code == error
    else:
        with pytest.raises(error):
            call(card)
    assert card.input_word(1, 0) == 0x00A5
