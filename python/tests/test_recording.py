"""Card.record: one Card's accesses from where it is asked, into a file of the format that
TARSA300_RECORD writes (read here byte by byte: a 32-byte header, then 16-byte entries)."""

import struct

import pytest

from tarsa300 import Error, ResultCode

# Entry kinds that matter here, and those followed by payload entries.
OPEN, NAME, OPERATION, READ, WRITE, END = 1, 2, 3, 4, 5, 11


def read_recording(path):
    """The accesses (kind, offset, width, value) and the operations' names, in order."""
    data = path.read_bytes()
    assert data[:8] == b"TARSAREC"
    version, entry_bytes = struct.unpack_from("<HH", data, 8)
    assert (version, entry_bytes) == (1, 16)
    accesses, names, operations, at = [], [], [], 32
    while at < len(data):
        _time, _session, kind, width, offset, value = struct.unpack_from("<QHBBHH", data, at)
        at += 16
        if kind == OPEN:
            at += 16
        elif kind == NAME:
            names.append(data[at:at + value].decode())
            at += 16 * ((value + 15) // 16)
        elif kind == OPERATION:
            operations.append(names[value])
        elif kind in (READ, WRITE):
            accesses.append((kind, offset, width, value))
    assert kind == END
    return accesses, operations


def test_a_recording_holds_what_follows_the_call_until_it_stops(card, tmp_path):
    path = tmp_path / "io.rec"
    card.record(path)
    card.set_output_word(1, 0, 0x1234)
    assert card.input_word(1, 1) == 0x8001
    card.stop_recording()
    card.set_output_word(1, 0, 0x4321)
    accesses, operations = read_recording(path)
    # Station 1's output word 0 at 1 * 512 + 256, low byte first, then the update byte;
    # its input word 1 read as two bytes at 514.
    assert accesses == [(WRITE, 0x300, 1, 0x34), (WRITE, 0x301, 1, 0x12), (WRITE, 508, 1, 0),
                        (READ, 514, 1, 0x01), (READ, 515, 1, 0x80)]
    assert operations == ["set_output_word", "input_word"]


def test_a_file_that_cannot_be_written_is_refused(card, tmp_path):
    with pytest.raises(Error) as raised:
        card.record(tmp_path / "no" / "such.rec")
    assert raised.value.code == ResultCode.ARGUMENT
    assert "cannot write" in str(raised.value)
