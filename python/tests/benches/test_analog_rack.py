"""Analog stations and their mailbox, under tarsa-sim with sim/profiles/analog-rack.json:
digital station 0, analog stations 2 (modules 10010 and 10012) and 3."""

import pytest

from tarsa300 import AnalogChannelRecord, Baud, Card


@pytest.fixture(scope="module")
def rack(served):
    with Card.open() as card:
        yield card


def test_presence_inputs_and_modules(rack):
    assert [s for s in range(16) if rack.station_present(s)] == [0, 2, 3]
    assert rack.analog_input(2, 1) == 16384 == rack.input_word(2, 1)
    assert rack.station_modules(2) == [10010, 10012]


def test_channel_records_through_the_mailbox(rack):
    record = AnalogChannelRecord(byte_value=1, signed_value=-2, unsigned_value=3)
    assert (record.byte_value, record.signed_value, record.unsigned_value) == (1, -2, 3)
    rack.send_open(2, Baud.MBIT_1)
    rack.write_analog_channel(2, 0, 0, record)
    rack.commit_analog_channels(2)
    rack.set_analog_baud(2, Baud.MBIT_1)
    with pytest.raises(TypeError):
        AnalogChannelRecord(byte_value=256)
