"""Two cards at once, each a Card of its own, driven from two threads. ctest serves the
demo bench as 0000:03:00.0 and the full bus (16 stations; input word 1 echoes output word
0) as 0000:04:00.0."""

import threading
import time

import tarsa300
from tarsa300 import Baud, Card


def echoed(card, station, value):
    # The station echoes its output word 0 into input word 1 on its next bus cycle.
    deadline = time.monotonic() + 2.0
    while card.input_word(station, 1) != value:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def test_two_cards_at_once(served):
    cards = tarsa300.find_cards()
    assert [c.pci_address for c in cards] == ["0000:03:00.0", "0000:04:00.0"]
    with Card.open(pci_address="0000:03:00.0") as demo, \
            Card.open(pci_address="0000:04:00.0") as full:
        assert [demo.station_present(s) for s in (0, 1, 4)] == [False, True, True]
        assert all(full.station_present(s) for s in range(16))
        failures = []

        def drive(card, station, value):
            try:
                with card.configuration():
                    card.configure_station(station, 8, 8, Baud.MBIT_1)
                card.set_output_word(station, 0, value)
            except Exception as error:  # reported below, in the test's thread
                failures.append(error)

        threads = [threading.Thread(target=drive, args=(demo, 4, 0x1111)),
                   threading.Thread(target=drive, args=(full, 4, 0x2222))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert failures == []
        # Each card has its own window and its own shadow.
        assert demo.read(4 * 512 + 256, 2) == b"\x11\x11"
        assert full.read(4 * 512 + 256, 2) == b"\x22\x22"
        assert (demo.output_word(4, 0), full.output_word(4, 0)) == (0x1111, 0x2222)
        assert echoed(full, 4, 0x2222)
        assert full.input_word(4, 2) == 4 and demo.input_word(4, 0) == 0x4B00
