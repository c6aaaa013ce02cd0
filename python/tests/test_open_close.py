"""Finding, opening and closing the card tarsa-sim serves (the demo bench at 0000:03:00.0)."""

import pytest

import tarsa300
from tarsa300 import Card, Error, ResultCode


def test_find_cards_lists_the_served_card(served):
    cards = tarsa300.find_cards()
    first = cards[0]
    assert first.pci_address == "0000:03:00.0"
    assert (first.device_id, first.window_size, first.usable) == (0x1535, 16384, True)
    assert first.reason == "" and first.held_by is None


def test_open_and_close_with_a_with_block(served):
    with Card.open(pci_address="0000:03:00.0", bring_up=True) as card:
        assert card.is_open and not card.read_only
        assert card.pci_address == "0000:03:00.0"
        assert card.station_present(1) and not card.station_present(0)
        assert "0000:03:00.0 open" in repr(card)
    assert not card.is_open and "closed" in repr(card)
    with pytest.raises(Error) as raised:
        card.input_word(1, 0)
    assert raised.value.code == ResultCode.NO_WINDOW
    card.close()  # closing twice does nothing
    # A with block that raises closes the card too.
    with pytest.raises(KeyError):
        with Card.open() as again:
            raise KeyError("inside")
    assert not again.is_open


def test_health_says_whether_the_open_card_is_alive(served):
    with Card.open() as card:
        health = card.health()
        assert (health.ready, health.present, health.alive) == (True, True, True)
    health = card.health()
    assert (health.ready, health.present, health.alive) == (False, False, False)


def test_a_held_card_is_refused_and_read_only_stands_aside(served):
    with Card.open() as writer:
        assert tarsa300.find_cards()[0].held_by is not None
        with pytest.raises(Error) as raised:
            Card.open()
        assert raised.value.code == ResultCode.CARD_HELD
        assert raised.value.name == "TARSA_ERR_CARD_HELD"
        with Card.open(read_only=True) as reader:
            assert reader.read_only
            assert reader.read(1 * 512, 2) == b"\xa5\x00"
            with pytest.raises(Error) as refused:
                reader.set_output_word(1, 0, 1)
            assert refused.value.code == ResultCode.READ_ONLY
        # force opens it all the same, without a claim of its own.
        with Card.open(force=True, bring_up=False) as forced:
            assert forced.is_open and not forced.read_only
        writer.set_output_word(4, 0, 0x1234)
    assert tarsa300.find_cards()[0].held_by is None


def test_no_card_at_an_address(served):
    with pytest.raises(Error) as raised:
        Card.open(pci_address="0000:09:00.0")
    assert raised.value.code == ResultCode.NO_WINDOW
    assert "0000:09:00.0" in str(raised.value)


@pytest.mark.parametrize("text, place", [
    ("0000:03:00.0", (0, 3, 0, 0)),
    ("03:1f.7", (0, 3, 0x1F, 7)),    # lspci's form, domain 0
    ("ABCD:ff:00.1", (0xABCD, 0xFF, 0, 1)),
    ("0000:03:20.0", None),          # device above 0x1f
    ("0000:03:00.8", None),          # function above 7
    ("0x03:00.0", None),
    (" 03:00.0", None),
    ("", None),
])
def test_parse_pci_address_reads_what_the_open_takes(text, place):
    address = tarsa300.parse_pci_address(text)
    if place is None:
        assert address is None
    else:
        assert (address.domain, address.bus, address.device, address.function) == place


def test_attach_holds_the_callers_window():
    # A window of the caller's: the library reads and writes that memory, and holds it
    # so that it cannot be resized under the card until the Card closes.
    window = bytearray(16384)
    window[1 * 512:1 * 512 + 2] = b"\xa5\x00"
    with Card.attach(window) as card:
        assert card.pci_address == "" and card.is_open
        assert card.input_word(1, 0) == 0x00A5
        card.write_station_outputs(2, 0, b"\x12\x34")
        assert window[2 * 512 + 256:2 * 512 + 258] == b"\x12\x34"
        with pytest.raises(BufferError):
            window.extend(b"more")
        ehmi = bytearray(16384)
        card.attach_ehmi(ehmi)
        with pytest.raises(BufferError):
            ehmi.clear()
    window.extend(b"more")  # let go at close
    ehmi.clear()
    assert len(window) == 16388 and len(ehmi) == 0
