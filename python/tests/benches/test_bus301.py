"""The second-generation bus, under tarsa-sim with sim/profiles/bus301.json: Tarsa301
modules 72, 38 and 81 on a card of device 0x1536."""

import pytest

import tarsa300
from tarsa300 import Card, EncoderChannelConfig


@pytest.fixture(scope="module")
def bus(served):
    # The second-generation bus is opened without the first-generation bring-up.
    with Card.open(bring_up=False) as card:
        card.bus301_reset()
        scanned = card.bus301_scan()
        layout = card.bus301_bring_up()
        yield card, scanned, layout


def test_bring_up_finds_the_modules(bus):
    card, scanned, layout = bus
    assert tarsa300.find_cards()[0].device_id == 0x1536
    assert scanned == [72, 38, 81] == layout.module_ids
    assert len(layout.data_addresses) == len(layout.data_sizes) == 3
    assert card.bus301_online_count() == 3
    registers = card.bus301_read_registers()
    assert len(registers) == 16 and all(isinstance(r, int) for r in registers)


def test_register_words_round_trip(bus):
    card, _, layout = bus
    address = layout.data_addresses[0]
    card.bus301_write(address, [0x1234, 0x5678])
    assert card.bus301_read(address, 2) == [0x1234, 0x5678]
    # Words lie in the window low byte first.
    assert card.read(address, 4) == b"\x34\x12\x78\x56"
    with pytest.raises(tarsa300.Error) as raised:
        card.bus301_read(16382, 2)  # would leave the window
    assert raised.value.code == tarsa300.ResultCode.ARGUMENT


def test_encoder_channel(bus):
    card, _, layout = bus
    address = layout.data_addresses[0]
    config = EncoderChannelConfig(words=[1, 2, 3], values=list(range(10)))
    assert (config.words, config.values) == ([1, 2, 3], list(range(10)))
    card.bus301_configure_encoder(address, config)
    readback = card.bus301_read_encoder(address)
    assert len(readback.words) == 3 and len(readback.values) == 4
    with pytest.raises(TypeError):
        EncoderChannelConfig(words=[1, 2])  # three words, no fewer


def test_scan_on_the_running_bus(bus):
    # The bring-up left the bus running; a scan writes 1 over the 1 in the run register,
    # which the card cannot see, and still gets its answer.
    card, _, layout = bus
    assert card.bus301_scan() == [72, 38, 81]
    # The scan left the bus stopped; a bring-up on it, then another on the running bus.
    for _ in range(2):
        again = card.bus301_bring_up()
        assert again.module_ids == [72, 38, 81]
        assert again.data_addresses == layout.data_addresses
    assert card.bus301_online_count() == 3
