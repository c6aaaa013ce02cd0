"""tarsa-gateway's Modbus TCP side against the demo bench (stations 1 and 4), run under
`tarsa-sim run --profile demo.json`: mbpoll and pymodbus read the inputs and write the
outputs, the card's window shows the writes, bad addresses and units give exceptions,
ten clients at once get consistent answers, and bad requests stall neither the cycle
nor the other clients. The input words' bits as discrete inputs, the diagnostics unit,
units 0 and 255 once default_station is set (by a reload), and /metrics counting the
requests by function and exception.

  modbus_test.py GATEWAY STATION_LIST"""

import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

from pymodbus.client import ModbusTcpClient

from gateway_support import Gateway, Window, wait_for

GATEWAY = STATION_LIST = None
gateway = window = None

# The demo bench: station 1 has 2 input and 2 output words, station 4 four of each; unit
# id = station + 1.
STATION1_INPUTS = [0x00A5, 0x8001]
STATION4_INPUTS = [0x4B00, 0x4B01, 0x4B02, 0x4B03]


def setUpModule():
    global gateway, window
    window = Window()
    gateway = Gateway(GATEWAY, STATION_LIST, max_clients=12, idle_timeout_s=2,
                      extra="[metrics]\nenabled = true\nport = 0\n").start()


def tearDownModule():
    status = gateway.stop()
    window.close()
    if status != 0:
        raise AssertionError("gateway exit status %d:\n%s" % (status, gateway.log()))


def mbpoll(unit, table, start, count=1, values=()):
    """One mbpoll run with PDU addressing (-0: register numbers from 0, as on the wire);
    with values it writes them, else it reads `count` values. Gives what it printed."""
    command = ["mbpoll", "-1", "-0", "-o", "2", "-p", str(gateway.port), "-a", str(unit),
               "-t", table, "-r", str(start)]
    if not values:
        command += ["-c", str(count)]
    command += ["127.0.0.1"] + [str(v) for v in values]
    run = subprocess.run(command, capture_output=True, text=True, timeout=20)
    return run.stdout + run.stderr


def mbpoll_values(output):
    return [int(v, 0) for v in re.findall(r"^\[\d+\]:\s+(\S+)$", output, re.M)]


def client():
    c = ModbusTcpClient("127.0.0.1", port=gateway.port, timeout=3, retries=0)
    if not c.connect():
        raise AssertionError("pymodbus could not connect")
    return c


class MbpollTest(unittest.TestCase):
    def test_reads_the_input_words(self):
        self.assertEqual(mbpoll_values(mbpoll(2, "3:hex", 0, 2)),
                         STATION1_INPUTS)
        self.assertEqual(mbpoll_values(mbpoll(5, "3:hex", 0, 4)),
                         STATION4_INPUTS)
        # Discrete input 0: the station answers; 8..15 its flag byte (0 on this bench).
        self.assertEqual(mbpoll_values(mbpoll(5, "1", 0, 16)),
                         [1] + [0] * 15)

    def test_writes_reach_the_window_and_read_back(self):
        out = mbpoll(5, "4", 0, values=[0x1111, 0x2222, 0x3333, 0x4444])
        self.assertIn("Written 4 references", out)
        wait_for(lambda: window.output_words(4) == [0x1111, 0x2222, 0x3333, 0x4444],
                 what="station 4's output words in the window")
        self.assertEqual(mbpoll_values(mbpoll(5, "4:hex", 0, 4)),
                         [0x1111, 0x2222, 0x3333, 0x4444])
        # Coil 16k + b is bit b of output word k: coil 17 sets bit 1 of word 1.
        mbpoll(2, "4", 0, values=[0, 0])
        self.assertIn("Written 1 references", mbpoll(2, "0", 17, values=[1]))
        wait_for(lambda: window.output_words(1, 2) == [0x0000, 0x0002],
                 what="station 1's output bit in the window")

    def test_bad_addresses_and_units_give_exceptions(self):
        cases = [
            # (unit, table, start, count, mbpoll's words for the exception)
            (2, "3", 2, 1, "Illegal data address"),   # station 1 has input words 0..1
            (2, "3", 1, 2, "Illegal data address"),   # a range running off the map
            (5, "4", 4, 1, "Illegal data address"),   # station 4 has output words 0..3
            (2, "0", 32, 1, "Illegal data address"),  # coils of station 1: 0..31
            (5, "1", 80, 1, "Illegal data address"),  # status 0..15, 4 input words' bits 16..79
            (2, "1", 48, 1, "Illegal data address"),  # status 0..15, 2 input words' bits 16..47
            (1, "3", 0, 1, "Gateway path unavailable"),  # station 0 is not configured
            (17, "3", 0, 1, "Target device failed to respond"),  # no such station
        ]
        for unit, table, start, count, expected in cases:
            with self.subTest(unit=unit, table=table, start=start):
                out = mbpoll(unit, table, start, count)
                self.assertIn(expected, out)
        # A write outside the map changes nothing.
        before = window.output_words(4)
        self.assertIn("Illegal data address", mbpoll(5, "4", 3, values=[7, 7]))
        time.sleep(0.1)
        self.assertEqual(window.output_words(4), before)


# The bits of the bench's input words, b0 first, worked out by hand: 0x00A5 is
# 1010 0101, 0x8001 has b0 and b15, 0x4B00 is 0100 1011 0000 0000 (b8, b9, b11, b14).
BITS_00A5 = [1, 0, 1, 0, 0, 1, 0, 1] + [0] * 8
BITS_8001 = [1] + [0] * 14 + [1]
BITS_4B00 = [0] * 8 + [1, 1, 0, 1, 0, 0, 1, 0]


class MapTest(unittest.TestCase):
    def test_input_bits_are_discrete_inputs_from_16(self):
        # Discrete input 16 + 16k + b is bit b of input word k; 0..15 keep the status.
        self.assertEqual(mbpoll_values(mbpoll(2, "1", 16, 32)), BITS_00A5 + BITS_8001)
        self.assertEqual(mbpoll_values(mbpoll(5, "1", 0, 16)), [1] + [0] * 15)
        c = client()
        try:
            bits = c.read_discrete_inputs(16, 64, slave=5).bits[:64]
            words = [BITS_4B00, [1] + BITS_4B00[1:], [0, 1] + BITS_4B00[2:],
                     [1, 1] + BITS_4B00[2:]]
            self.assertEqual([int(b) for b in bits], [b for word in words for b in word])
            self.assertEqual(c.read_discrete_inputs(79, 1, slave=5).bits[0], False)
            self.assertEqual(c.read_discrete_inputs(79, 2, slave=5).exception_code, 2)
        finally:
            c.close()

    def test_the_diagnostics_unit_247(self):
        # Register 8 the card up, 9 the stations answering, 10 the stations configured:
        # stations 1 and 4, bits 1 and 4, 0x0012.
        self.assertEqual(mbpoll_values(mbpoll(247, "3:hex", 8, 3)), [1, 0x0012, 0x0012])
        self.assertEqual(mbpoll_values(mbpoll(247, "1", 0, 16)),
                         [0, 1, 0, 0, 1] + [0] * 11)
        c = client()
        try:
            started = time.monotonic()
            first = c.read_input_registers(0, 11, slave=247).registers
            time.sleep(0.2)
            second = c.read_input_registers(0, 11, slave=247).registers
            elapsed = time.monotonic() - started
            cycles = [(r[0] << 16) | r[1] for r in (first, second)]
            # A cycle every 20 ms, give or take a loaded machine's.
            self.assertTrue(3 <= cycles[1] - cycles[0] <= elapsed / 0.020 + 2, (cycles, elapsed))
            last, longest = ((second[4] << 16) | second[5]), ((second[6] << 16) | second[7])
            self.assertTrue(0 < last <= longest < 1000000, second)
            self.assertEqual(second[8:], [1, 0x0012, 0x0012])
            self.assertEqual(c.read_input_registers(10, 2, slave=247).exception_code, 2)
            self.assertEqual(c.write_register(0, 1, slave=247).exception_code, 2)
            self.assertEqual(c.read_holding_registers(0, 1, slave=247).exception_code, 2)
        finally:
            c.close()
        self.assertIn("247 = the gateway's figures", gateway.log())

    def test_units_0_and_255_answer_as_the_default_station_once_it_is_set(self):
        c = client()
        try:
            # Off by default: as every unit that is no station.
            for unit in (0, 255):
                self.assertEqual(c.read_input_registers(0, 4, slave=unit).exception_code, 11)
            # Set by a reload, while the gateway serves on.
            with open(gateway.config) as f:
                text = f.read()
            with open(gateway.config, "w") as f:
                f.write(text.replace("idle_timeout_s = 2\n",
                                     "idle_timeout_s = 2\ndefault_station = 4\n"))
            gateway.process.send_signal(signal.SIGHUP)
            wait_for(lambda: "reload: applied: [modbus] max_clients, idle_timeout_s, "
                     "default_station" in gateway.log(), what="the reload")
            for unit in (0, 255):
                self.assertEqual(c.read_input_registers(0, 4, slave=unit).registers,
                                 STATION4_INPUTS)
            self.assertFalse(c.write_register(3, 0x0303, slave=0).isError())
            wait_for(lambda: window.output_words(4)[3] == 0x0303, what="unit 0's write")
        finally:
            c.close()
        self.assertEqual(mbpoll_values(mbpoll(255, "3:hex", 0, 4)), STATION4_INPUTS)
        self.assertEqual(mbpoll_values(mbpoll(0, "4:hex", 3, 1)), [0x0303])
        self.assertIsNone(gateway.process.poll())


class MetricsTest(unittest.TestCase):
    def test_metrics_count_the_requests_by_function_and_exception(self):
        def count(samples, function, exception):
            return samples.get(("tarsa_gateway_modbus_requests_total",
                                (("exception", exception), ("function", function))), 0)

        before, _ = gateway.metrics()
        c = client()
        try:
            for _ in range(5):
                c.read_input_registers(0, 2, slave=2)
            c.read_holding_registers(0, 1, slave=3)   # station 2: not configured, 10
            c.read_holding_registers(0, 1, slave=3)
            c.read_input_registers(0, 1, slave=100)   # no station, 11
            c.read_input_registers(2, 1, slave=2)     # beyond station 1's words, 2
            c.write_registers(0, [1, 2], slave=2)
        finally:
            c.close()
        after, families = gateway.metrics()
        for function, exception, n in [
                ("read_input_registers", "none", 5),
                ("read_holding_registers", "gateway_path_unavailable", 2),
                ("read_input_registers", "gateway_target_failed", 1),
                ("read_input_registers", "illegal_data_address", 1),
                ("write_multiple_registers", "none", 1)]:
            with self.subTest(function=function, exception=exception):
                self.assertEqual(count(after, function, exception) -
                                 count(before, function, exception), n)
        connections = ("tarsa_gateway_modbus_connections_total", ())
        self.assertEqual(after[connections] - before[connections], 1)
        self.assertEqual(families["tarsa_gateway_modbus_requests"].type, "counter")
        # The card, the stations and the cycle's histogram as the bench runs them.
        self.assertEqual(after[("tarsa_gateway_card_up", ())], 1)
        for station in ("1", "4"):
            self.assertEqual(after[("tarsa_gateway_station_answering",
                                    (("station", station),))], 1)
            self.assertEqual(after[("tarsa_gateway_station_dropouts_total",
                                    (("station", station),))], 0)
        self.assertNotIn(("tarsa_gateway_station_answering", (("station", "0"),)), after)
        cycle = families["tarsa_gateway_cycle_seconds"]
        self.assertEqual(cycle.type, "histogram")
        buckets = [(float(s.labels["le"]), s.value) for s in cycle.samples
                   if s.name.endswith("_bucket")]
        self.assertEqual([b for b, _ in buckets], sorted(b for b, _ in buckets))
        self.assertEqual([n for _, n in buckets], sorted(n for _, n in buckets))
        self.assertEqual(buckets[-1], (float("inf"), after[("tarsa_gateway_cycle_seconds_count",
                                                             ())]))
        self.assertEqual(after[("tarsa_gateway_cycle_seconds_count", ())],
                         after[("tarsa_gateway_cycles_total", ())])
        cycles = ("tarsa_gateway_cycles_total", ())
        wait_for(lambda: gateway.metrics()[0][cycles] > after[cycles], what="the cycles counted")
        # Anything but GET or HEAD, and any other path, is refused.
        request = urllib.request.Request("http://127.0.0.1:%d/metrics" % gateway.metrics_port,
                                         method="POST", data=b"x")
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(request, timeout=5)
        self.assertEqual(refused.exception.code, 405)
        with self.assertRaises(urllib.error.HTTPError) as missing:
            urllib.request.urlopen("http://127.0.0.1:%d/metrics/../etc" % gateway.metrics_port,
                                   timeout=5)
        self.assertEqual(missing.exception.code, 404)

class PymodbusTest(unittest.TestCase):
    def test_reads_writes_and_exceptions(self):
        c = client()
        try:
            self.assertEqual(c.read_input_registers(0, 4, slave=5).registers, STATION4_INPUTS)
            self.assertFalse(c.write_registers(0, [0xA1A1, 0xB2B2], slave=2).isError())
            wait_for(lambda: window.output_words(1, 2) == [0xA1A1, 0xB2B2],
                     what="station 1's output words in the window")
            self.assertEqual(c.read_holding_registers(0, 2, slave=2).registers, [0xA1A1, 0xB2B2])
            self.assertFalse(c.write_coil(0, False, slave=2).isError())  # bit 0 of word 0
            wait_for(lambda: window.output_words(1, 2) == [0xA1A0, 0xB2B2],
                     what="station 1's output bit cleared")
            self.assertEqual(c.read_coils(0, 4, slave=2).bits[:4], [False, False, False, False])
            self.assertTrue(c.read_discrete_inputs(0, 1, slave=2).bits[0])
            for response, code in [(c.read_input_registers(2, 1, slave=2), 2),
                                   (c.write_register(2, 1, slave=2), 2),
                                   (c.read_holding_registers(0, 1, slave=3), 10),
                                   (c.read_holding_registers(0, 1, slave=100), 11)]:
                self.assertTrue(response.isError())
                self.assertEqual(response.exception_code, code)
        finally:
            c.close()

    def test_ten_clients_at_once_get_consistent_answers(self):
        # Each client writes station 4's four words in one request as x, ~x, x, ~x and
        # reads them back: whatever another client wrote in between, a read must never
        # mix two writes, and the inputs must always be the bench's.
        errors = []

        def work(index):
            try:
                c = client()
                for i in range(25):
                    x = (index << 8) | i
                    r = c.write_registers(0, [x, x ^ 0xFFFF, x, x ^ 0xFFFF], slave=5)
                    if r.isError():
                        errors.append("write %r" % r)
                    words = c.read_holding_registers(0, 4, slave=5).registers
                    if words[1] != words[0] ^ 0xFFFF or words[2:] != words[:2]:
                        errors.append("torn read %r" % words)
                    inputs = c.read_input_registers(0, 2, slave=2).registers
                    if inputs != STATION1_INPUTS:
                        errors.append("inputs %r" % inputs)
                c.close()
            except Exception as error:  # noqa: BLE001 - reported below
                errors.append(repr(error))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(errors, [])
        c = client()
        final = c.read_holding_registers(0, 4, slave=5).registers
        c.close()
        wait_for(lambda: window.output_words(4) == final, what="the last write in the window")


class BadRequestTest(unittest.TestCase):
    def test_bad_requests_stall_neither_the_cycle_nor_other_clients(self):
        def mbap(unit, pdu, transaction=1, protocol=0, length=None):
            return struct.pack(">HHHB", transaction, protocol,
                               len(pdu) + 1 if length is None else length, unit) + pdu

        sockets = []
        for payload in [b"hello\r\n" * 50,                       # no Modbus at all
                        mbap(2, b"\x2b\x0e\x01\x00"),             # a function it does not serve
                        mbap(2, b"\x07"),                         # read exception status
                        mbap(2, b"\x11"),                         # report server id
                        mbap(2, b"\x04\x00\x00\x00\x7e"),         # more registers than exist
                        mbap(2, b"\x10\x00\x00\x00\x7c\xf8" + b"\x00" * 10),  # short write
                        mbap(2, b"\x04\x00"),                     # cut short, held open
                        mbap(2, b"\x03\x00\x00\x00\x01", protocol=7)]:
            s = socket.create_connection(("127.0.0.1", gateway.port), timeout=2)
            s.sendall(payload)
            sockets.append(s)
        # Meanwhile another client's write reaches the card within a few cycles.
        c = client()
        try:
            self.assertFalse(c.write_registers(0, [0x0BAD, 0x0C0D], slave=2).isError())
            wait_for(lambda: window.output_words(1, 2) == [0x0BAD, 0x0C0D], timeout=2,
                     what="a write beside the bad clients")
            self.assertEqual(c.read_input_registers(0, 2, slave=2).registers, STATION1_INPUTS)
        finally:
            c.close()
        # The functions not served are answered with exception 1 (illegal function).
        for s, answer in zip(sockets[1:4], [b"\xab\x01", b"\x87\x01", b"\x91\x01"]):
            self.assertEqual(s.recv(64)[7:9], answer)
        for s in sockets:
            s.close()
        self.assertIsNone(gateway.process.poll())

    def test_a_client_that_sends_nothing_is_dropped_after_the_idle_time(self):
        s = socket.create_connection(("127.0.0.1", gateway.port), timeout=10)
        opened = time.monotonic()
        self.assertEqual(s.recv(16), b"")  # closed by the gateway after 2 s
        self.assertGreaterEqual(time.monotonic() - opened, 1.9)
        s.close()

    def test_with_every_place_taken_the_client_idle_for_longest_gives_way(self):
        held = []
        try:
            for _ in range(12):
                held.append(socket.create_connection(("127.0.0.1", gateway.port), timeout=2))
                time.sleep(0.01)  # each a little longer idle than the next
            time.sleep(0.1)
            # The thirteenth is served at once; the first, idle for longest, is closed.
            c = client()
            try:
                self.assertEqual(c.read_input_registers(0, 2, slave=2).registers, STATION1_INPUTS)
            finally:
                c.close()
            self.assertEqual(held[0].recv(16), b"")
            first = "127.0.0.1:%d" % held[0].getsockname()[1]
            wait_for(lambda: re.search(r"already 12 clients: %s, idle for [\d.]+ s, gives way to "
                                       r"127\.0\.0\.1:\d+" % re.escape(first), gateway.log()),
                     what="the log line of the client that gave way")
            # The others keep their places.
            held[1].settimeout(0.2)
            with self.assertRaises(socket.timeout):
                held[1].recv(16)
        finally:
            for s in held:
                s.close()


class SlowAndMalformedTest(unittest.TestCase):
    """Requests that libmodbus would answer only after sleeping its 500 ms response
    time-out, framing errors, and clients that trickle their bytes."""

    @staticmethod
    def mbap(unit, pdu, transaction=1, protocol=0, length=None):
        return struct.pack(">HHHB", transaction, protocol,
                           len(pdu) + 1 if length is None else length, unit) + pdu

    def poll_beside(self, work):
        """Runs work() while another client reads station 1's inputs in a loop; gives the
        latencies of those reads in seconds."""
        latencies, done, errors = [], threading.Event(), []

        def reader():
            c = client()
            try:
                while not done.is_set():
                    start = time.monotonic()
                    registers = c.read_input_registers(0, 2, slave=2).registers
                    latencies.append(time.monotonic() - start)
                    if registers != STATION1_INPUTS:
                        errors.append(registers)
            finally:
                c.close()

        thread = threading.Thread(target=reader)
        thread.start()
        try:
            time.sleep(0.05)
            work()
        finally:
            done.set()
            thread.join(10)
        self.assertEqual(errors, [])
        return latencies

    def test_each_malformed_request_is_answered_at_once_with_exception_3(self):
        # (what is wrong, PDU); unit 5 is station 4 (4 input and 4 output words).
        cases = [
            ("read of 0 holding registers", b"\x03\x00\x00\x00\x00"),
            ("read of 126 input registers", b"\x04\x00\x00\x00\x7e"),
            ("read of 2001 coils", b"\x01\x00\x00\x07\xd1"),
            ("read of 0 discrete inputs", b"\x02\x00\x00\x00\x00"),
            ("write of 0 coils", b"\x0f\x00\x00\x00\x00\x00"),
            ("write of 2 registers with a byte count of 3", b"\x10\x00\x00\x00\x02\x03\x00\x01\x02"),
            ("write of 124 registers", b"\x10\x00\x00\x00\x7c\xf8" + b"\x00" * 8),
            ("write of 9 coils in 1 byte", b"\x0f\x00\x00\x00\x09\x01\xff"),
            ("write-and-read writing 0 registers", b"\x17\x00\x00\x00\x01\x00\x00\x00\x00\x00"),
            ("write-and-read with a byte count of 3",
             b"\x17\x00\x00\x00\x01\x00\x00\x00\x01\x03\x00\x01\x02"),
            ("write of one register with a byte too many", b"\x06\x00\x00\x12\x34\x00"),
        ]
        before = window.output_words(4)
        took = {}

        def send_all():
            for what, pdu in cases:
                best = None
                # The best of three: one late answer is the machine's load, a sleep is
                # in every answer.
                for attempt in range(3):
                    with socket.create_connection(("127.0.0.1", gateway.port), timeout=3) as s:
                        start = time.monotonic()
                        s.sendall(self.mbap(5, pdu, transaction=7))
                        answer = s.recv(64)
                        elapsed = time.monotonic() - start
                    self.assertEqual(answer, struct.pack(">HHHB", 7, 0, 3, 5) +
                                     bytes([pdu[0] | 0x80, 3]), what)
                    best = elapsed if best is None else min(best, elapsed)
                took[what] = best

        latencies = self.poll_beside(send_all)
        for what, elapsed in took.items():
            self.assertLess(elapsed, 0.010, what)
        latencies.sort()
        self.assertGreater(len(latencies), 10)
        self.assertLess(latencies[int(0.95 * (len(latencies) - 1))], 0.010)
        self.assertLess(latencies[-1], 0.100)  # libmodbus's sleep was 500 ms
        self.assertEqual(window.output_words(4), before)

    def test_the_mbap_header_frames_the_request(self):
        before = window.output_words(4)
        # A write of 0x7777 to register 0 hidden in a frame whose header declares 200
        # bytes: the whole frame is read, and it is no write request of that length.
        hidden = b"\x06\x00\x00\x77\x77" + b"\x00" * 194
        with socket.create_connection(("127.0.0.1", gateway.port), timeout=3) as s:
            s.sendall(self.mbap(5, hidden, transaction=9))
            self.assertEqual(s.recv(64), struct.pack(">HHHB", 9, 0, 3, 5) + b"\x86\x03")
            # The stream is still in step: the next request is answered.
            s.sendall(self.mbap(5, b"\x04\x00\x00\x00\x01", transaction=10))
            self.assertEqual(s.recv(64), struct.pack(">HHHB", 10, 0, 5, 5) + b"\x04\x02\x4b\x00")
        # Two requests in one segment are answered in turn.
        with socket.create_connection(("127.0.0.1", gateway.port), timeout=3) as s:
            s.sendall(self.mbap(2, b"\x04\x00\x01\x00\x01", transaction=1) +
                      self.mbap(2, b"\x04\x00\x00\x00\x01", transaction=2))
            answers = b""
            while len(answers) < 22:
                answers += s.recv(64)
            self.assertEqual(answers, struct.pack(">HHHB", 1, 0, 5, 2) + b"\x04\x02\x80\x01" +
                             struct.pack(">HHHB", 2, 0, 5, 2) + b"\x04\x02\x00\xa5")
        # Headers no Modbus TCP request has: the connection is dropped unanswered, and
        # what follows is never taken as a request.
        for what, header in [
                ("protocol id 7", self.mbap(5, b"\x06\x00\x00\x77\x77", protocol=7)),
                ("declared length 0", self.mbap(5, b"", length=0)),
                ("declared length 1", self.mbap(5, b"", length=1)),
                ("declared length 300", self.mbap(5, b"\x06\x00\x00\x77\x77", length=300))]:
            with self.subTest(what):
                with socket.create_connection(("127.0.0.1", gateway.port), timeout=3) as s:
                    s.sendall(header + self.mbap(5, b"\x06\x00\x00\x77\x77"))
                    self.assertEqual(s.recv(64), b"")
        time.sleep(0.1)
        self.assertEqual(window.output_words(4), before)
        self.assertIn("no Modbus TCP frame (protocol id 7, not 0): dropped", gateway.log())

    def test_trickling_clients_lose_their_places_and_a_new_client_is_served(self):
        # Twelve clients take every place, each trickling a valid request at one byte per
        # 0.3 s: under libmodbus's byte time-out, but no request is whole within 1 s.
        frame = self.mbap(2, b"\x04\x00\x00\x00\x02")
        slow = [socket.create_connection(("127.0.0.1", gateway.port), timeout=3)
                for _ in range(12)]
        stop = threading.Event()

        def trickle(s):
            for byte in frame:
                if stop.is_set():
                    return
                try:
                    s.send(bytes([byte]))
                except OSError:
                    return
                stop.wait(0.3)

        threads = [threading.Thread(target=trickle, args=(s,)) for s in slow]
        try:
            for t in threads:
                t.start()
            time.sleep(0.2)
            # None of them is idle: a new client is refused, and the log names it.
            late = socket.create_connection(("127.0.0.1", gateway.port), timeout=3)
            self.assertEqual(late.recv(16), b"")
            peer = "127.0.0.1:%d" % late.getsockname()[1]
            late.close()
            wait_for(lambda: "%s refused: already 12 clients, none of them idle" % peer
                     in gateway.log(), what="the refusal in the log")
            # Each is dropped once its request is not whole within 1 s.
            started = time.monotonic()
            for s in slow:
                self.assertEqual(s.recv(16), b"")
            self.assertLess(time.monotonic() - started, 2.0)
            self.assertIn("a request not whole within 1 s of its first byte: dropped",
                          gateway.log())
        finally:
            stop.set()
            for t in threads:
                t.join(5)
            for s in slow:
                s.close()

        def served():
            try:
                c = client()
                ok = c.read_input_registers(0, 2, slave=2).registers == STATION1_INPUTS
                c.close()
                return ok
            except Exception:  # noqa: BLE001 - refused while the places empty
                return False
        wait_for(served, timeout=3, step=0.1, what="a client after the trickling ones")


if __name__ == "__main__":
    GATEWAY, STATION_LIST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
