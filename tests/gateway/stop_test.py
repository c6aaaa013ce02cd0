"""tarsa-gateway's ending and its watchdog, under `tarsa-sim run --profile demo.json`:
SIGTERM drives the outputs to the safe state, releases the card and exits 0; the
watchdog puts the outputs to the safe state when no client has written for its time.

  stop_test.py GATEWAY STATION_LIST"""

import re
import sys
import time
import unittest

from pymodbus.client import ModbusTcpClient

from gateway_support import Gateway, Window, wait_for

GATEWAY = STATION_LIST = None
SAFE = "station4 = [0x00FF, 0, 0, 0x8000]"  # station 1 keeps the default, all zero


def connect(gateway):
    c = ModbusTcpClient("127.0.0.1", port=gateway.port, timeout=3, retries=0)
    if not c.connect():
        raise AssertionError("pymodbus could not connect")
    return c


class StopTest(unittest.TestCase):
    def setUp(self):
        self.window = Window()

    def tearDown(self):
        self.window.close()

    def test_sigterm_drives_the_safe_state_releases_the_card_and_exits_0(self):
        gateway = Gateway(GATEWAY, STATION_LIST, safe_state=SAFE).start()
        try:
            # The outputs start from the safe state too.
            wait_for(lambda: self.window.output_words(4) == [0x00FF, 0, 0, 0x8000],
                     what="the safe state at the start")
            c = connect(gateway)
            self.assertEqual(c.read_holding_registers(0, 4, slave=5).registers,
                             [0x00FF, 0, 0, 0x8000])
            c.write_registers(0, [1, 2, 3, 4], slave=5)
            c.write_registers(0, [5, 6], slave=2)
            wait_for(lambda: self.window.output_words(4) == [1, 2, 3, 4] and
                     self.window.output_words(1, 2) == [5, 6], what="the writes in the window")
            c.close()
            # The card is claimed: a second gateway cannot open it, and leaves the
            # outputs alone.
            second = Gateway(GATEWAY, STATION_LIST).start(expect_running=False)
            self.assertEqual(second.process.wait(20), 1)
            second.kill()
            self.assertIn("held by another program", second.log())
            self.assertEqual(self.window.output_words(4), [1, 2, 3, 4])
        finally:
            status = gateway.stop()
        self.assertEqual(status, 0, gateway.log())
        self.assertEqual(self.window.output_words(4), [0x00FF, 0, 0, 0x8000])
        self.assertEqual(self.window.output_words(1, 2), [0, 0])
        self.assertIn("stopping on SIGTERM", gateway.log())
        self.assertIn("card released", gateway.log())
        # Released: the next gateway opens the card, here by its address.
        again = Gateway(GATEWAY, STATION_LIST, pci_address="0000:03:00.0").start()
        self.assertEqual(again.stop(), 0, again.log())

    def test_an_overrunning_cycle_stretches_and_is_counted(self):
        # A 2 ms period, and writes of two output words (4 bytes and the update byte,
        # 5 ms): each cycle that writes overruns.
        gateway = Gateway(GATEWAY, STATION_LIST, period_ms=2).start()
        c = connect(gateway)
        for value in range(1, 6):
            c.write_registers(0, [value, value], slave=2)
            wait_for(lambda: self.window.output_words(1, 2) == [value, value],
                     what="write %d" % value)
        c.close()
        self.assertEqual(gateway.stop(), 0, gateway.log())
        overruns = int(re.search(r"(\d+) overruns", gateway.log()).group(1))
        self.assertGreaterEqual(overruns, 5)
        self.assertIn("cycle overran its 2 ms period (1 overrun so far)", gateway.log())

    def test_a_card_address_where_there_is_none_fails_with_1(self):
        gateway = Gateway(GATEWAY, STATION_LIST, pci_address="0000:09:00.0")
        gateway.start(expect_running=False)
        self.assertEqual(gateway.process.wait(20), 1)
        gateway.kill()
        self.assertIn("0000:09:00.0", gateway.log())

    def test_watchdog_puts_the_outputs_to_the_safe_state(self):
        gateway = Gateway(GATEWAY, STATION_LIST, safe_state=SAFE, watchdog_ms=300).start()
        try:
            c = connect(gateway)
            c.write_registers(0, [9, 9, 9, 9], slave=5)
            written = time.monotonic()
            wait_for(lambda: self.window.output_words(4) == [9, 9, 9, 9], what="the write")
            wait_for(lambda: self.window.output_words(4) == [0x00FF, 0, 0, 0x8000], timeout=3,
                     what="the watchdog's safe state")
            self.assertGreaterEqual(time.monotonic() - written, 0.25)
            self.assertTrue(c.read_discrete_inputs(1, 1, slave=5).bits[0])  # watchdog bit
            self.assertEqual(c.read_holding_registers(0, 4, slave=5).registers,
                             [0x00FF, 0, 0, 0x8000])
            # The next write clears it.
            c.write_registers(0, [7, 7, 7, 7], slave=5)
            wait_for(lambda: self.window.output_words(4) == [7, 7, 7, 7], what="the next write")
            self.assertFalse(c.read_discrete_inputs(1, 1, slave=5).bits[0])
            c.close()
        finally:
            self.assertEqual(gateway.stop(), 0, gateway.log())
        self.assertIn("watchdog", gateway.log())


if __name__ == "__main__":
    GATEWAY, STATION_LIST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
