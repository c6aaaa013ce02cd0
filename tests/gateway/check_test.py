"""tarsa-gateway --check: a valid file passes, and every kind of mistake is found with
the line it is on (no card needed).

  check_test.py GATEWAY STATION_LIST DEMO_CONFIG"""

import os
import socket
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


def run(text, timeout=20):
    """The gateway run (not checked) on a configuration; no card is served here."""
    folder = scratch_folder("tarsa-gateway-check-")
    path = os.path.join(folder, "g.toml")
    with open(path, "w") as f:
        f.write(text.replace("@LIST@", STATION_LIST))
    done = subprocess.run([GATEWAY, path], capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout + done.stderr, path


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
            ('[card]\npci_address = "0000:03:20.0"\nstation_list = "@LIST@"\n', 2,
             "pci_address must read DDDD:BB:DD.F, or BB:DD.F as lspci writes it, not "
             "'0000:03:20.0'"),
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


class NamesAndOrderTest(unittest.TestCase):
    def test_host_names_are_resolved_and_nothing_is_bound(self):
        # A port the test holds: a check that bound it would fail.
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
            held.bind(("127.0.0.1", 0))
            held.listen(1)
            port = held.getsockname()[1]
            status, out, _ = check(GOOD + '[modbus]\nlisten = "localhost"\nport = %d\n'
                                   '[mqtt]\nenabled = true\nhost = "localhost"\n'
                                   '[metrics]\nenabled = true\nlisten = "localhost"\nport = %d\n'
                                   % (port, port))
        self.assertEqual(status, 0, out)
        self.assertIn("modbus localhost:%d, mqtt localhost:1883" % port, out)
        self.assertIn("metrics localhost:%d" % port, out)
        for text, line, key in [
                (GOOD + '[modbus]\nlisten = "nosuch.invalid"\n', 6, "listen"),
                (GOOD + '[mqtt]\nenabled = true\nhost = "nosuch.invalid"\n', 7, "host"),
                (GOOD + '[metrics]\nlisten = "nosuch.invalid"\n', 6, "listen")]:
            with self.subTest(key=key, line=line):
                status, out, path = check(text)
                self.assertEqual(status, 2, out)
                self.assertIn("%s:%d: %s 'nosuch.invalid': " % (path, line, key), out)

    def test_every_mistake_is_named_in_line_order(self):
        # toml++ gives the sections in name order; the findings come in the file's.
        text = ('[modbus]\nport = -1\n[cycle]\nperiod_ms = 0\n[card]\n'
                'station_list = "@LIST@"\npci_address = "x"\n[mqtt]\nqos = 9\n'
                '[log]\nlevel = "loud"\n')
        status, out, path = check(text)
        self.assertEqual(status, 2, out)
        lines = [int(line.split(":")[1]) for line in out.splitlines() if line.startswith(path)]
        self.assertEqual(lines, [2, 4, 7, 9, 11], out)

    def test_the_new_keys_and_their_mistakes(self):
        folder = scratch_folder("tarsa-gateway-check-")
        ca = os.path.join(folder, "ca.pem")
        cert = os.path.join(folder, "gw.pem")
        key = os.path.join(folder, "gw.key")
        for name in (ca, cert, key):
            with open(name, "w") as f:
                f.write("-----BEGIN CERTIFICATE-----\n")
        os.chmod(key, 0o600)
        mqtt = GOOD + "[mqtt]\nenabled = true\n"
        status, out, _ = check(mqtt + 'tls = true\ncafile = "%s"\ncertfile = "%s"\n'
                               'keyfile = "%s"\ntls_version = "tlsv1.3"\ndiscovery = true\n'
                               '[modbus]\ndefault_station = 4\n[log]\nlevel = "debug"\n'
                               % (ca, cert, key))
        self.assertEqual(status, 0, out)
        # MQTT over TLS defaults to its port, 8883.
        self.assertIn("(units 0, 255 = station 4), mqtt 127.0.0.1:8883 TLS 'tarsa300' with "
                      "discovery", out)
        # A relative name is taken from the configuration's folder.
        status, out, _ = check(mqtt + 'tls = true\ncafile = "/nonexistent/ca.pem"\n')
        self.assertEqual(status, 2, out)
        os.chmod(key, 0o640)
        cases = [
            # (what, the rest of [mqtt], line, words of the finding)
            ("a key others may read", 'tls = true\ncertfile = "%s"\nkeyfile = "%s"\n' % (cert, key),
             9, "keyfile '%s' may be read or written by others (mode 0640): make it 0600" % key),
            ("a certificate without its key", 'tls = true\ncertfile = "%s"\n' % cert, 8,
             "certfile given without keyfile: the gateway's certificate needs both"),
            ("a CA for a connection without TLS", 'cafile = "%s"\n' % ca, 7,
             "cafile given, but tls is false: the connection to the broker would not use it"),
            ("a CA that is not there", 'tls = true\ncafile = "/nonexistent/ca.pem"\n', 8,
             "cafile '/nonexistent/ca.pem' cannot be read: No such file or directory"),
            ("a CA folder that is a file", 'tls = true\ncapath = "%s"\n' % ca, 8,
             "capath '%s' is not a folder" % ca),
            ("an old TLS", 'tls = true\ntls_version = "tlsv1.1"\n', 8,
             "tls_version must be \"tlsv1.2\" or \"tlsv1.3\", not 'tlsv1.1'"),
            ("a discovery prefix with a wildcard", 'discovery_prefix = "ha/#"\n', 7,
             "discovery_prefix holds the wildcard '+' or '#'"),
        ]
        for what, rest, line, words in cases:
            with self.subTest(what):
                status, out, path = check(mqtt + rest)
                self.assertEqual(status, 2, out)
                self.assertIn("%s:%d: %s" % (path, line, words), out)
        for text, line, words in [
                (GOOD + "[modbus]\ndefault_station = 16\n", 6,
                 "default_station must be 0..15, not 16"),
                (GOOD + "[metrics]\nport = 70000\n", 6, "port must be 0..65535, not 70000"),
                (GOOD + '[log]\nlevel = "loud"\n', 6,
                 "level must be \"error\", \"warning\", \"info\" or \"debug\", not 'loud'")]:
            with self.subTest(words):
                status, out, path = check(text)
                self.assertEqual(status, 2, out)
                self.assertIn("%s:%d: %s" % (path, line, words), out)

    def test_a_run_checks_before_it_binds_or_touches_the_card(self):
        # No card is served here and the Modbus port is taken: a run that bound or
        # opened first would end with 1; the checks end it with 2.
        folder = scratch_folder("tarsa-gateway-check-")
        listed = os.path.join(folder, "stations.ini")
        with open(listed, "w") as f:
            f.write("[TotalStations]\nTotalNumbers = 1\n[station0]\nstationNum = 2\n"
                    "stationType = generalIO\nbaudrate = 2m\n")
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as held:
            held.bind(("127.0.0.1", 0))
            held.listen(1)
            port = held.getsockname()[1]
            for text, words in [
                    ('[card]\nstation_list = "%s"\n[modbus]\nport = %d\n' % (listed, port),
                     "%s:6: error: " % listed),
                    (GOOD + '[modbus]\nlisten = "nosuch.invalid"\nport = %d\n' % port,
                     "listen 'nosuch.invalid'")]:
                with self.subTest(words):
                    status, out, _ = run(text)
                    self.assertEqual(status, 2, out)
                    self.assertIn(words, out)
                    self.assertNotIn("cannot listen", out)
                    self.assertNotIn("card", out.replace("[card]", ""))
        # With the checks passed, a taken port ends the run with 1 before the card is
        # looked for.
            status, out, _ = run(GOOD + "[modbus]\nport = %d\n" % port)
        self.assertEqual(status, 1, out)
        self.assertIn("modbus: cannot listen on 127.0.0.1 port %d" % port, out)
        self.assertNotIn("no usable", out)

class HostileConfigurationTest(unittest.TestCase):
    """Files no one writes by hand, refused with their line before they can do harm: toml++
    is never handed a file too large or nested too deep for it (50,000 levels crashed
    --check), and nothing that would reach the broker or the password differently than it
    reads."""

    def assertRefused(self, text, line, words):
        status, out, path = check(text)
        self.assertEqual(status, 2, out[:400])
        where = "%s:%d: " % (path, line) if line else "%s: " % path
        self.assertIn(where + words, out[:2000])

    def test_too_large_or_too_deep_before_it_is_parsed(self):
        mqtt = GOOD + "[mqtt]\nenabled = true\n"
        cases = [
            # (what, file, line, words of the finding)
            ("over 1 MiB", GOOD + "# " + "x" * (1024 * 1024) + "\n", 0,
             "is larger than 1024 KiB, more than a configuration can be: not read"),
            ("17 arrays deep", GOOD + "x = " + "[" * 17 + "]" * 17 + "\n", 5,
             "nested deeper than 16 levels, deeper than a configuration can be: not read"),
            ("50,000 arrays deep", GOOD + "x = " + "[" * 50000 + "]" * 50000 + "\n", 5,
             "nested deeper than 16 levels"),
            ("50,000 inline tables deep", GOOD + "x = " + "{a = " * 50000 + "1" + "}" * 50000,
             5, "nested deeper than 16 levels"),
            ("a dotted key 50,000 deep", GOOD + "a" + ".a" * 50000 + " = 1\n", 5,
             "nested deeper than 16 levels"),
            ("a table header 50,000 deep", GOOD + "[a" + ".a" * 50000 + "]\n", 5,
             "nested deeper than 16 levels"),
        ]
        for what, text, line, words in cases:
            with self.subTest(what):
                self.assertRefused(text, line, words)
        # Brackets in strings and comments are no nesting, and sixteen levels are read.
        status, out, _ = check(mqtt + 'topic_prefix = "[[[[[[[[[[[[[[[[[["  # ' + "{" * 20 +
                               "\n")
        self.assertEqual(status, 0, out)
        status, out, path = check(GOOD + "x = " + "[" * 15 + "]" * 15 + "\n")
        self.assertIn("%s:5: unknown key 'x' in [cycle]" % path, out)

    def test_what_the_broker_would_read_otherwise(self):
        mqtt = GOOD + "[mqtt]\nenabled = true\n"
        cases = [
            ("a prefix no topic can hold", mqtt + 'topic_prefix = "%s"\n' % ("p" * 65505), 7,
             "topic_prefix is 65505 bytes, more than the 65504 MQTT takes with "
             "/station/15/output/3/bit/15/set"),
            ("a prefix with a NUL", mqtt + 'topic_prefix = "plant\\u0000one"\n', 7,
             "topic_prefix holds a NUL character"),
            ("a prefix with a wildcard", mqtt + 'topic_prefix = "plant/+"\n', 7,
             "topic_prefix holds the wildcard '+' or '#'"),
            ("a client id of 70,000 bytes", mqtt + 'client_id = "%s"\n' % ("c" * 70000), 7,
             "client_id is 70000 bytes, more than the 65535 MQTT takes"),
            ("a client id with a NUL", mqtt + 'client_id = "gw\\u0000"\n', 7,
             "client_id holds a NUL character"),
            ("a client id with a wildcard", mqtt + 'client_id = "gw#1"\n', 7,
             "client_id holds the wildcard '+' or '#'"),
            ("one station under two names",
             GOOD + "[safe_state]\nstation1 = [1]\nstation01 = [2]\n", 7,
             "station01 names station 1, as station1 (line 6) does"),
        ]
        for what, text, line, words in cases:
            with self.subTest(what):
                self.assertRefused(text, line, words)
        # A prefix that just fits is taken.
        status, out, _ = check(mqtt + 'topic_prefix = "%s"\n' % ("p" * 65504))
        self.assertEqual(status, 0, out[:400])

    def test_password_files_that_are_no_password_files(self):
        folder = scratch_folder("tarsa-gateway-check-")
        long_line = os.path.join(folder, "long.pass")
        with open(long_line, "w") as f:
            f.write("p" * 257 + "\n")
        os.chmod(long_line, 0o600)
        just_fits = os.path.join(folder, "fits.pass")
        with open(just_fits, "w") as f:
            f.write("p" * 256)  # no line end
        os.chmod(just_fits, 0o600)
        mqtt = GOOD + '[mqtt]\nenabled = true\nusername = "gw"\npassword_file = "%s"\n'
        cases = [
            ("a first line over 256 bytes", long_line,
             "password_file '%s' has a first line longer than 256 bytes" % long_line),
            ("the process's environment", "/proc/self/environ",
             "password_file '/proc/self/environ' is a file of the kernel's (/proc or /sys), not "
             "a password or key file"),
            ("a directory", folder, "password_file '%s' is not a regular file" % folder),
        ]
        if os.geteuid() == 0:
            # Root may hand the file to another user; that user's file is not the
            # gateway's, whatever its mode.
            other = os.path.join(folder, "other.pass")
            with open(other, "w") as f:
                f.write("s3cret\n")
            os.chmod(other, 0o600)
            os.chown(other, 65534, 65534)
            cases.append(("another user's file", other,
                          "password_file '%s' belongs to user 65534, not to the gateway's user "
                          "(0) or root" % other))
        for what, path, words in cases:
            with self.subTest(what):
                self.assertRefused(mqtt % path, 8, words)
        status, out, _ = check(mqtt % just_fits)
        self.assertEqual(status, 0, out)

    def test_the_live_page_and_its_token(self):
        folder = scratch_folder("tarsa-gateway-check-")
        token = os.path.join(folder, "page.token")
        with open(token, "w") as f:
            f.write("0123456789abcdef\n")  # 16 bytes: just long enough
        os.chmod(token, 0o600)
        http = GOOD + '[http]\nenabled = true\nport = 8600\nallow_writes = true\n'
        status, out, _ = check(http + 'token_file = "page.token"\n'.replace("page.token", token))
        self.assertEqual(status, 0, out)
        self.assertIn("page 127.0.0.1:8600 (writes with the token)", out)
        self.assertNotIn("0123456789abcdef", out)
        status, out, _ = check(GOOD + "[http]\nenabled = true\n")
        self.assertEqual(status, 0, out)
        self.assertIn("page 127.0.0.1:8502 (read-only)", out)  # off unless asked for
        short = os.path.join(folder, "short.token")
        with open(short, "w") as f:
            f.write("0123456789abcde\n")
        os.chmod(short, 0o600)
        os.chmod(token, 0o644)
        for what, text, line, words in [
                ("a token others may read", http + 'token_file = "%s"\n' % token, 9,
                 "token_file '%s' may be read or written by others (mode 0644): make it 0600"
                 % token),
                ("a token too short to stand guessing", http + 'token_file = "%s"\n' % short, 9,
                 "token_file '%s' holds a token shorter than 16 bytes" % short),
                ("the token in the configuration", http + 'token = "0123456789abcdef"\n', 9,
                 "token is not read from the configuration"),
                ("writes without a token", http, 0,
                 "[http] allow_writes = true needs token_file"),
                ("the metrics' port", GOOD + "[metrics]\nenabled = true\nport = 9502\n"
                 "[http]\nenabled = true\nport = 9502\n", 0,
                 "[http] and [metrics] both listen on 127.0.0.1:9502"),
                ("a port out of range", GOOD + "[http]\nport = 65536\n", 6,
                 "port must be 0..65535, not 65536")]:
            with self.subTest(what):
                status, out, path = check(text)
                self.assertEqual(status, 2, out)
                where = "%s:%d: " % (path, line) if line else "%s: " % path
                self.assertIn(where + words, out)
                self.assertNotIn("0123456789abcde", out)

    def test_a_configuration_that_is_no_regular_file(self):
        folder = scratch_folder("tarsa-gateway-check-")
        run = subprocess.run([GATEWAY, "--check", folder], capture_output=True, text=True,
                             timeout=20)
        self.assertEqual(run.returncode, 2)
        self.assertIn("%s: is not a regular file" % folder, run.stderr)


if __name__ == "__main__":
    GATEWAY, STATION_LIST, DEMO_CONFIG = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
