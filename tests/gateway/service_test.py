"""tarsa-gateway as a systemd service sees it, with a notify socket of the test's own (as
Type=notify hands one over in NOTIFY_SOCKET), under `tarsa-sim run --profile demo.json`:
READY=1 comes once the listeners answer, with a STATUS saying what is served; WATCHDOG=1
comes after completed cycles and stops when the cycle stalls (the test hook
TARSA_GATEWAY_TEST_STALL_AFTER_MS), while the listeners still answer; SIGTERM still stops
it then, with STOPPING=1. SIGHUP reloads: RELOADING=1 and READY=1 again, the log level
and the MQTT side changed at once, a changed period said to need a restart, a file with
a mistake changing nothing; the gateway never stops for it.

  service_test.py GATEWAY STATION_LIST"""

import os
import signal
import socket
import sys
import threading
import time
import unittest

from pymodbus.client import ModbusTcpClient

from gateway_support import Broker, Gateway, retained, scratch_folder, wait_for

GATEWAY = STATION_LIST = None
STATION4_INPUTS = [0x4B00, 0x4B01, 0x4B02, 0x4B03]


class NotifySocket:
    """A datagram socket as systemd's notify socket: every message with the time it came."""

    def __init__(self):
        self.path = os.path.join(scratch_folder("tarsa-gateway-notify-"), "notify")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(self.path)
        self.socket.settimeout(0.1)
        self.messages = []  # (monotonic time, {key: value})
        self.lock = threading.Lock()
        self.closing = False
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        while not self.closing:
            try:
                data = self.socket.recv(4096)
            except socket.timeout:
                continue
            fields = dict(line.split("=", 1) for line in data.decode().splitlines() if "=" in line)
            with self.lock:
                self.messages.append((time.monotonic(), fields))

    def with_key(self, key, value=None):
        with self.lock:
            return [(t, m) for t, m in self.messages
                    if key in m and (value is None or m[key] == value)]

    def close(self):
        self.closing = True
        self.thread.join(5)
        self.socket.close()


def modbus_inputs(port):
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=3, retries=0)
    try:
        if not c.connect():
            return None
        r = c.read_input_registers(0, 4, slave=5)
        return None if r.isError() else r.registers
    finally:
        c.close()


class NotifyTest(unittest.TestCase):
    def test_ready_after_the_listeners_and_a_watchdog_that_stops_with_the_cycle(self):
        notify = NotifySocket()
        gateway = Gateway(GATEWAY, STATION_LIST)
        try:
            started = time.monotonic()
            gateway.start(env={"NOTIFY_SOCKET": notify.path, "WATCHDOG_USEC": "400000",
                               "TARSA_GATEWAY_TEST_STALL_AFTER_MS": "1500"})
            ready = wait_for(lambda: notify.with_key("READY", "1"), what="READY=1")
            # At READY=1 the listener answers, and the status says what is served.
            self.assertEqual(modbus_inputs(gateway.port), STATION4_INPUTS)
            status = ready[0][1]["STATUS"]
            self.assertIn("modbus 127.0.0.1:0", status)
            self.assertIn("cycle 20 ms", status)
            # Pings after the cycles, at most every quarter of the 400 ms asked for.
            time.sleep(max(0.0, started + 1.2 - time.monotonic()))
            pings = [t for t, _ in notify.with_key("WATCHDOG", "1")]
            self.assertGreaterEqual(len(pings), 4, pings)
            # Not one a cycle (20 ms): a quarter of the interval apart, give or take the
            # delivery.
            gaps = [b - a for a, b in zip(pings, pings[1:])]
            self.assertTrue(all(gap >= 0.05 for gap in gaps), gaps)
            # The cycle stalls at 1.5 s: the pings stop, the listener answers on.
            wait_for(lambda: "test hook: the cycle stalls" in gateway.log(), what="the stall")
            stalled = time.monotonic()
            time.sleep(1.2)  # a dozen pings' time
            late = [t for t, _ in notify.with_key("WATCHDOG", "1") if t > stalled + 0.3]
            self.assertEqual(late, [])
            self.assertEqual(modbus_inputs(gateway.port), STATION4_INPUTS)
            self.assertEqual(gateway.stop(), 0, gateway.log())
            wait_for(lambda: notify.with_key("STOPPING", "1"), what="STOPPING=1")
            self.assertIn("card released", gateway.log())
        finally:
            gateway.kill()
            notify.close()

    def test_without_the_hook_the_pings_go_on(self):
        notify = NotifySocket()
        gateway = Gateway(GATEWAY, STATION_LIST)
        try:
            gateway.start(env={"NOTIFY_SOCKET": notify.path, "WATCHDOG_USEC": "400000"})
            wait_for(lambda: len(notify.with_key("WATCHDOG", "1")) >= 3, what="the first pings")
            seen = len(notify.with_key("WATCHDOG", "1"))
            wait_for(lambda: len(notify.with_key("WATCHDOG", "1")) >= seen + 3, timeout=3,
                     what="more pings")
            self.assertEqual(gateway.stop(), 0, gateway.log())
        finally:
            gateway.kill()
            notify.close()


class ReloadTest(unittest.TestCase):
    def test_sighup_applies_what_it_can_and_never_stops(self):
        notify = NotifySocket()
        broker = Broker()
        broker.start()
        gateway = Gateway(GATEWAY, STATION_LIST,
                          extra='[log]\nlevel = "info"\n' + broker.section("gw-reload", "plant/a"))
        try:
            gateway.start(verbose=False, env={"NOTIFY_SOCKET": notify.path})
            wait_for(lambda: retained(broker, "plant/a/availability", raw=True) == "online",
                     timeout=10, what="plant/a online")
            self.assertEqual(modbus_inputs(gateway.port), STATION4_INPUTS)
            self.assertNotIn("debug:", gateway.log())
            with open(gateway.config) as f:
                text = f.read()
            with open(gateway.config, "w") as f:
                f.write(text.replace('level = "info"', 'level = "debug"')
                            .replace("plant/a", "plant/b")
                            .replace("period_ms = 20", "period_ms = 50"))
            gateway.process.send_signal(signal.SIGHUP)
            wait_for(lambda: "reload: applied" in gateway.log(), what="the reload")
            log = gateway.log()
            self.assertIn("reload: applied: [log] level; [mqtt]", log)
            self.assertIn("reload: changed, but take effect only at a restart: [cycle] period_ms",
                          log)
            wait_for(lambda: notify.with_key("RELOADING", "1"), what="RELOADING=1")
            wait_for(lambda: len(notify.with_key("READY", "1")) == 2, what="READY=1 again")
            # The MQTT side under its new prefix; the old one says it is gone. The period
            # runs on as it was.
            wait_for(lambda: retained(broker, "plant/b/availability", raw=True) == "online",
                     what="plant/b online")
            self.assertEqual(retained(broker, "plant/a/availability", raw=True), "offline")
            self.assertEqual(retained(broker, "plant/b/status")["period_ms"], 20)
            # Debug lines now.
            self.assertEqual(modbus_inputs(gateway.port), STATION4_INPUTS)
            wait_for(lambda: "debug: modbus: client" in gateway.log(), what="a debug line")

            # A file with a mistake changes nothing.
            with open(gateway.config, "w") as f:
                f.write("[cycle\n")
            gateway.process.send_signal(signal.SIGHUP)
            wait_for(lambda: "nothing changed, running on as before" in gateway.log(),
                     what="the refused reload")
            self.assertIn("reload: %s:1: " % gateway.config, gateway.log())
            self.assertIsNone(gateway.process.poll())
            self.assertEqual(modbus_inputs(gateway.port), STATION4_INPUTS)
            self.assertEqual(retained(broker, "plant/b/availability", raw=True), "online")
            self.assertEqual(gateway.stop(), 0, gateway.log())
        finally:
            gateway.kill()
            broker.stop()
            notify.close()


if __name__ == "__main__":
    GATEWAY, STATION_LIST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
