"""What the gateway tests share: the gateway started on a configuration of the test's
own, the card's window as the simulated card holds it, and bounded waits. Every wait
has a bound; every server listens on the loopback interface only."""

import atexit
import glob
import mmap
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time

STATION_AREA = 512
OUTPUT_AREA = 256


def wait_for(condition, timeout=5.0, step=0.02, what="condition"):
    """Polls condition() until it gives a true value, at most `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise AssertionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


def scratch_folder(prefix):
    """A fresh folder, removed when the test script ends."""
    folder = tempfile.mkdtemp(prefix=prefix)
    atexit.register(shutil.rmtree, folder, True)
    return folder


def free_port():
    """A TCP port on the loopback interface that nothing listens on just now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Window:
    """The card's 16 KB window, mapped read-only from the device tarsa-sim serves."""

    def __init__(self):
        root = os.environ["TARSA300_SYSFS_ROOT"]
        files = glob.glob(os.path.join(root, "devices", "*", "resource2"))
        if len(files) != 1:
            raise AssertionError("expected one simulated card under %s, found %r" % (root, files))
        with open(files[0], "rb") as f:
            self._map = mmap.mmap(f.fileno(), 16384, mmap.MAP_SHARED, mmap.PROT_READ)

    def output_words(self, station, count=4):
        base = station * STATION_AREA + OUTPUT_AREA
        data = self._map[base:base + 2 * count]
        return [data[2 * k] | (data[2 * k + 1] << 8) for k in range(count)]

    def close(self):
        self._map.close()


class Gateway:
    """One tarsa-gateway process on a configuration written into a fresh folder."""

    def __init__(self, program, station_list, extra="", modbus=True, period_ms=20,
                 max_clients=12, watchdog_ms=0, safe_state="", pci_address="", idle_timeout_s=60):
        self.program = program
        self.folder = scratch_folder("tarsa-gateway-test-")
        self.config = os.path.join(self.folder, "gateway.toml")
        with open(self.config, "w") as f:
            f.write('[card]\nstation_list = "%s"\n' % station_list)
            if pci_address:
                f.write('pci_address = "%s"\n' % pci_address)
            f.write("[cycle]\nperiod_ms = %d\nwatchdog_ms = %d\n" % (period_ms, watchdog_ms))
            if safe_state:
                f.write("[safe_state]\n%s\n" % safe_state)
            f.write('[modbus]\nenabled = %s\nlisten = "127.0.0.1"\nport = 0\nmax_clients = %d\n'
                    'idle_timeout_s = %d\n' % ("true" if modbus else "false", max_clients,
                                               idle_timeout_s))
            f.write(extra)
        self.log_path = os.path.join(self.folder, "gateway.log")
        self.process = None
        self.port = None

    def start(self, expect_running=True, timeout=10.0):
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen([self.program, "-v", self.config], stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT)
        if not expect_running:
            return self
        wait_for(lambda: "running:" in self.log() or self.process.poll() is not None,
                 timeout, what="the gateway to run")
        if self.process.poll() is not None:
            raise AssertionError("the gateway ended with %d:\n%s" % (self.process.returncode, self.log()))
        match = re.search(r"modbus: listening on 127\.0\.0\.1:(\d+)", self.log())
        self.port = int(match.group(1)) if match else None
        return self

    def log(self):
        with open(self.log_path, "r", errors="replace") as f:
            return f.read()

    def stop(self, timeout=10.0):
        """SIGTERM; returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        finally:
            self._log.close()

    def kill(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        if self.process is not None:
            self._log.close()
