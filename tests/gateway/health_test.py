"""tarsa-gateway when the card or a station goes away and comes back. The test serves the
card itself, with `tarsa-sim serve --root`, so that it can end the card's server and
serve the card again at the same place: a card whose server ended (SIGTERM, which clears
the ready register, or SIGKILL, which leaves the window as it was) shows as down on
Modbus, on MQTT and in the log within two cycles; a new server on the same root is found
again, the bus brought up and the outputs restored, with no restart of the gateway. A
station that a profile drops and brings back is set up again and served again, beside a
station that never stopped.

  health_test.py GATEWAY TARSA_SIM STATION_LIST DEMO_PROFILE RETURN_PROFILE"""

import os
import select
import signal
import subprocess
import sys
import time
import unittest

from pymodbus.client import ModbusTcpClient

from gateway_support import (Broker, Gateway, Subscriber, Window, scratch_folder, wait_for)

GATEWAY = TARSA_SIM = STATION_LIST = DEMO_PROFILE = RETURN_PROFILE = None
PREFIX = "tarsa300/health"
STATION1_INPUTS = [0x00A5, 0x8001]
STATION4_INPUTS = [0x4B00, 0x4B01, 0x4B02, 0x4B03]
PERIOD_MS = 50
# What "within two cycles" is given here: two periods, and as much again for a machine
# under load (the test's own polls come every 10 ms).
WITHIN_TWO_CYCLES_S = 4 * PERIOD_MS / 1000


class Sim:
    """One `tarsa-sim serve --root ROOT --profile PROFILE`."""

    def __init__(self, root, profile):
        self.process = subprocess.Popen([TARSA_SIM, "serve", "--root", root, "--profile", profile],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline().decode() if ready else ""
        if line.strip() != "TARSA300_SYSFS_ROOT=" + root:
            self.process.kill()
            raise AssertionError("tarsa-sim did not serve at %s: %r" % (root, line))

    def end(self, how):
        self.process.send_signal(how)
        self.process.wait(10)
        self.process.stdout.close()


def connect(gateway):
    c = ModbusTcpClient("127.0.0.1", port=gateway.port, timeout=3, retries=0)
    if not c.connect():
        raise AssertionError("pymodbus could not connect")
    return c


def exception_of(response):
    return response.exception_code if response.isError() else None


def registers_of(response):
    """The registers a read gave; None for an exception."""
    return None if response.isError() else response.registers


class CardTest(unittest.TestCase):
    def test_a_card_that_goes_away_is_down_and_served_again_when_it_is_back(self):
        root = os.path.join(scratch_folder("tarsa-gateway-health-"), "card")
        os.environ["TARSA300_SYSFS_ROOT"] = root
        sim = Sim(root, DEMO_PROFILE)
        broker = Broker()
        broker.start()
        subscriber = Subscriber(broker, PREFIX)
        extra = broker.section("gw-health", PREFIX)
        gateway = Gateway(GATEWAY, STATION_LIST, period_ms=PERIOD_MS, extra=extra).start()
        c = connect(gateway)
        try:
            self.assertFalse(c.write_registers(0, [1, 2, 3, 4], slave=5).isError())
            self.assertFalse(c.write_registers(0, [5, 6], slave=2).isError())
            window = Window()
            wait_for(lambda: window.output_words(4) == [1, 2, 3, 4] and
                     window.output_words(1, 2) == [5, 6], what="the outputs on the first card")
            window.close()
            subscriber.wait(PREFIX + "/status", lambda m: m.get("card") == "up",
                            "the card up in the status", timeout=10)
            for round, how in enumerate([signal.SIGTERM, signal.SIGKILL], start=1):
                with self.subTest(signal.Signals(how).name):
                    sim.end(how)
                    ended = time.monotonic()
                    # Down on Modbus: process data refused with exception 11, the status
                    # bits still read (the station does not answer).
                    wait_for(lambda: exception_of(c.read_input_registers(0, 4, slave=5)) == 11,
                             timeout=2, step=0.01, what="exception 11 for the inputs")
                    self.assertLess(time.monotonic() - ended, WITHIN_TWO_CYCLES_S)
                    self.assertEqual(exception_of(c.write_register(0, 9, slave=5)), 11)
                    self.assertEqual(exception_of(c.read_holding_registers(0, 2, slave=2)), 11)
                    self.assertFalse(c.read_discrete_inputs(0, 1, slave=5).bits[0])
                    # Down on MQTT and in the log, once.
                    status = subscriber.wait(
                        PREFIX + "/status",
                        lambda m: m.get("card") == "down" and
                        not any(s["answering"] for s in m["stations"]),
                        "the card down in the status", timeout=2)
                    self.assertTrue(status["online"])
                    self.assertEqual(gateway.log().count("card down: "), round)
                    self.assertLess(time.monotonic() - ended, WITHIN_TWO_CYCLES_S)

                    # Served again at the same place: found, brought up, the outputs
                    # last asked for written to the new card (which starts from zero).
                    sim = Sim(root, DEMO_PROFILE)
                    window = Window()
                    wait_for(lambda: window.output_words(4) == [1, 2, 3, 4] and
                             window.output_words(1, 2) == [5, 6], timeout=5,
                             what="the outputs restored on the card served again")
                    window.close()
                    wait_for(lambda: registers_of(c.read_input_registers(0, 4, slave=5)) ==
                             STATION4_INPUTS, timeout=3, step=0.05, what="the inputs served again")
                    self.assertTrue(c.read_discrete_inputs(0, 1, slave=5).bits[0])
                    self.assertEqual(gateway.log().count("card up again"), round)
                    subscriber.wait(PREFIX + "/status",
                                    lambda m: m.get("card") == "up" and
                                    all(s["answering"] for s in m["stations"]),
                                    "the card up again in the status", timeout=3)
            self.assertEqual(gateway.process.poll(), None)
        finally:
            c.close()
            status = gateway.stop()
            sim.end(signal.SIGTERM)
            subscriber.close()
            broker.stop()
        self.assertEqual(status, 0, gateway.log())


class StationTest(unittest.TestCase):
    def test_a_station_that_comes_back_is_set_up_again(self):
        root = os.path.join(scratch_folder("tarsa-gateway-health-"), "card")
        os.environ["TARSA300_SYSFS_ROOT"] = root
        sim = Sim(root, RETURN_PROFILE)
        gateway = Gateway(GATEWAY, STATION_LIST, period_ms=PERIOD_MS).start()
        c = connect(gateway)
        try:
            self.assertEqual(c.read_input_registers(0, 4, slave=5).registers, STATION4_INPUTS)
            self.assertFalse(c.write_registers(0, [0x11, 0x22, 0x33, 0x44], slave=5).isError())
            # At 1.5 s station 4 drops out: its process data are refused, station 1 is
            # served as before.
            wait_for(lambda: exception_of(c.read_input_registers(0, 4, slave=5)) == 11,
                     timeout=4, step=0.02, what="station 4 not answering")
            self.assertFalse(c.read_discrete_inputs(0, 1, slave=5).bits[0])
            self.assertEqual(exception_of(c.write_register(0, 1, slave=5)), 11)
            self.assertEqual(c.read_input_registers(0, 2, slave=2).registers, STATION1_INPUTS)
            self.assertFalse(c.write_registers(0, [7, 8], slave=2).isError())
            # At 3 s it answers again, as after a power-on: it sends no inputs until it
            # is set up again, which the gateway does, restoring its outputs.
            wait_for(lambda: registers_of(c.read_input_registers(0, 4, slave=5)) == STATION4_INPUTS,
                     timeout=4, step=0.02, what="station 4 served again")
            self.assertTrue(c.read_discrete_inputs(0, 1, slave=5).bits[0])
            self.assertEqual(c.read_holding_registers(0, 4, slave=5).registers,
                             [0x11, 0x22, 0x33, 0x44])
            window = Window()
            self.assertEqual(window.output_words(4), [0x11, 0x22, 0x33, 0x44])
            self.assertEqual(window.output_words(1, 2), [7, 8])
            window.close()
            log = gateway.log()
            self.assertIn("station 4 answers again (flag byte 0x00): setting it up again", log)
            self.assertIn("station 4 is back: set up again from the station list, outputs "
                          "restored", log)
            self.assertNotIn("card down", log)
        finally:
            c.close()
            status = gateway.stop()
            sim.end(signal.SIGTERM)
        self.assertEqual(status, 0, gateway.log())
        # The setup and the restored outputs fit in the cycle: the other station saw no
        # cycle stretched.
        self.assertIn(" 0 overruns", gateway.log())


if __name__ == "__main__":
    GATEWAY, TARSA_SIM, STATION_LIST, DEMO_PROFILE, RETURN_PROFILE = sys.argv[1:6]
    unittest.main(argv=sys.argv[:1], verbosity=2)
