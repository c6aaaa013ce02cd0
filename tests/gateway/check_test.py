"""tarsa-gateway --check: a valid file passes, and every kind of mistake is found with
the line it is on (no card needed).

  check_test.py GATEWAY STATION_LIST DEMO_CONFIG"""

import os
import subprocess
import sys
import unittest

from gateway_support import scratch_folder

GATEWAY = STATION_LIST = DEMO_CONFIG = None


def check(text):
    folder = scratch_folder("tarsa-gateway-check-")
    path = os.path.join(folder, "g.toml")
    with open(path, "w") as f:
        f.write(text.replace("@LIST@", STATION_LIST))
    run = subprocess.run([GATEWAY, "--check", path], capture_output=True, text=True, timeout=20)
    return run.returncode, run.stdout + run.stderr, path


GOOD = '[card]\nstation_list = "@LIST@"\n[cycle]\nperiod_ms = 20\n'


class CheckTest(unittest.TestCase):
    def test_the_demo_configuration_is_valid(self):
        run = subprocess.run([GATEWAY, "--check", DEMO_CONFIG], capture_output=True, text=True,
                             timeout=20)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("valid", run.stdout)
        self.assertIn("modbus 127.0.0.1:5020", run.stdout)

    def test_a_minimal_file_is_valid(self):
        status, out, _ = check(GOOD)
        self.assertEqual(status, 0, out)
        self.assertIn("modbus 127.0.0.1:502", out)  # loopback and Modbus's port by default

    def test_the_station_list_is_checked_by_the_librarys_reader(self):
        folder = scratch_folder("tarsa-gateway-check-")
        listed = os.path.join(folder, "stations.ini")
        with open(listed, "w") as f:
            f.write("[TotalStations]\nTotalNumbers = 1\n[station0]\nstationNum = 2\n"
                    "stationType = generalIO\nbaudrate = 2m\ninputLength = 4\noutputLength = 4\n")
        status, out, _ = check('[card]\nstation_list = "%s"\n' % listed)
        self.assertEqual(status, 2, out)
        self.assertIn("%s:6: error: " % listed, out)  # the baud rate's line
        self.assertIn('"2m"', out)

    def test_the_broker_password_comes_from_a_file_only_its_user_reads(self):
        folder = scratch_folder("tarsa-gateway-check-")
        secret = os.path.join(folder, "broker.pass")
        with open(secret, "w") as f:
            f.write("s3cret\nnot part of it\n")
        mqtt = GOOD + '[mqtt]\nenabled = true\nusername = "gw"\npassword_file = "%s"\n' % secret
        os.chmod(secret, 0o600)
        status, out, _ = check(mqtt)
        self.assertEqual(status, 0, out)
        self.assertNotIn("s3cret", out)
        os.chmod(secret, 0o640)
        status, out, path = check(mqtt)
        self.assertEqual(status, 2, out)
        self.assertIn("%s:8: password_file '%s' may be read or written by others (mode 0640): "
                      "make it 0600" % (path, secret), out)
        # The password itself is refused in the configuration, and not echoed.
        status, out, path = check(GOOD + '[mqtt]\nusername = "gw"\npassword = "s3cret"\n')
        self.assertEqual(status, 2, out)
        self.assertIn("%s:7: password is not read from the configuration" % path, out)
        self.assertNotIn("s3cret", out)

    def test_mistakes_are_named_with_their_line(self):
        cases = [
            # (file, line, words of the finding)
            (GOOD + "[cycle\n", 5, ""),  # TOML syntax, as toml++ words it
            (GOOD + "perod_ms = 5\n", 5, "unknown key 'perod_ms' in [cycle]"),
            ('[card]\nstation_list = "@LIST@"\n[cycle]\nperiod_ms = 0\n', 4,
             "period_ms must be 1..10000, not 0"),
            (GOOD + '[modbus]\nport = "502"\n', 6, "port must be an integer"),
            (GOOD + "[modbus]\nmax_clients = 0\n", 6, "max_clients must be 1..64"),
            (GOOD + '[modbus]\nlisten = ""\n', 6, "listen must not be empty"),
            (GOOD + "[safe_state]\nstation16 = [1]\n", 6, "unknown key 'station16' in [safe_state]"),
            (GOOD + "[safe_state]\nstation2 = [1, 2, 3, 4, 5]\n", 6, "at most 4 output words"),
            (GOOD + "[safe_state]\nstation2 = [1, 70000]\n", 6, "word 1 must be an integer 0..65535"),
            (GOOD + "[mqtt]\nenabled = true\ntopic_prefix = \"a/#\"\n", 7, "topic_prefix"),
            (GOOD + "[mqtt]\nqos = 3\n", 6, "qos must be 0..2"),
            ('[card]\nstation_list = "/nonexistent/list.ini"\n', 2, "is no readable file"),
            ('[card]\npci_address = "03:00.0"\nstation_list = "@LIST@"\n', 2,
             "pci_address must read DDDD:BB:DD.F"),
            ("[cycle]\nperiod_ms = 20\n", 0, "[card] station_list is missing"),
            (GOOD + "[modbus]\nenabled = false\n", 0, "would serve no one"),
            (GOOD + "[extra]\n", 5, "unknown section or key 'extra'"),
        ]
        for text, line, words in cases:
            with self.subTest(text=text):
                status, out, path = check(text)
                self.assertEqual(status, 2, out)
                where = "%s:%d: " % (path, line) if line else "%s: " % path
                self.assertIn(where, out)
                self.assertIn(words, out)


if __name__ == "__main__":
    GATEWAY, STATION_LIST, DEMO_CONFIG = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
