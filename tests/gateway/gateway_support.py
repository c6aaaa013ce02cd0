"""What the gateway tests share: the gateway started on a configuration of the test's
own, the card's window as the simulated card holds it, and bounded waits. Every wait
has a bound; every server listens on the loopback interface only."""

import atexit
import glob
import json
import mmap
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

STATION_AREA = 512
OUTPUT_AREA = 256
MOSQUITTO = os.environ.get("TARSA_MOSQUITTO", "/usr/sbin/mosquitto")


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

    def input_words(self, station, count=4):
        base = station * STATION_AREA
        data = self._map[base:base + 2 * count]
        return [data[2 * k] | (data[2 * k + 1] << 8) for k in range(count)]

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

    def start(self, expect_running=True, timeout=10.0, verbose=True, env=None):
        """Starts the gateway (with -v unless verbose is False, with `env` added to the
        environment) and, with expect_running, waits for its "running:" line."""
        self._log = open(self.log_path, "wb")
        command = [self.program] + (["-v"] if verbose else []) + [self.config]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=subprocess.STDOUT,
                                        env=dict(os.environ, **(env or {})))
        if not expect_running:
            return self
        wait_for(lambda: "running:" in self.log() or self.process.poll() is not None,
                 timeout, what="the gateway to run")
        if self.process.poll() is not None:
            raise AssertionError("the gateway ended with %d:\n%s" % (self.process.returncode, self.log()))
        match = re.search(r"modbus: listening on 127\.0\.0\.1:(\d+)", self.log())
        self.port = int(match.group(1)) if match else None
        match = re.search(r"metrics: serving http://127\.0\.0\.1:(\d+)/metrics", self.log())
        self.metrics_port = int(match.group(1)) if match else None
        match = re.search(r"http: serving http://127\.0\.0\.1:(\d+)/", self.log())
        self.http_port = int(match.group(1)) if match else None
        return self

    def metrics(self):
        """The metrics page, parsed by Prometheus's own parser: {(name, labels): value},
        labels as a sorted tuple of pairs, and the families by name."""
        from prometheus_client.parser import text_string_to_metric_families
        with urllib.request.urlopen("http://127.0.0.1:%d/metrics" % self.metrics_port,
                                    timeout=5) as answer:
            text = answer.read().decode()
            content_type = answer.headers["Content-Type"]
        if not content_type.startswith("text/plain; version=0.0.4"):
            raise AssertionError("metrics served as %r" % content_type)
        samples, families = {}, {}
        for family in text_string_to_metric_families(text):
            families[family.name] = family
            for sample in family.samples:
                samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
        return samples, families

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


# ---- MQTT: a broker of the test's own on a free loopback port, and its clients ----

class Broker:
    def __init__(self):
        self.port = free_port()
        self.folder = scratch_folder("tarsa-gateway-broker-")
        self.config = os.path.join(self.folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n" % self.port)
        self.process = None

    def start(self):
        self.log = open(os.path.join(self.folder, "broker.log"), "ab")
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: self.reachable(), what="the broker to listen")

    def section(self, client_id, prefix, more=""):
        """The [mqtt] section of a gateway that uses this broker."""
        return ('[mqtt]\nenabled = true\nhost = "127.0.0.1"\nport = %d\nclient_id = "%s"\n'
                'topic_prefix = "%s"\n%s' % (self.port, client_id, prefix, more))

    def reachable(self):
        return subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-t",
                               "probe", "-n"], capture_output=True, timeout=10).returncode == 0

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.log.close()


class Subscriber:
    """mosquitto_sub on PREFIX/#, printing "topic payload" lines into a file."""

    def __init__(self, broker, prefix):
        self.path = os.path.join(broker.folder, "sub-%d.log" % free_port())
        self.file = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v", "-q", "1",
             "-t", prefix + "/#", "-W", "60"], stdout=self.file, stderr=subprocess.STDOUT)

    def messages(self, topic, raw=False):
        """The payloads seen on topic, in order: parsed as JSON (those that are not are
        left out), or as text with raw."""
        with open(self.path, "r", errors="replace") as f:
            lines = f.read().splitlines()
        found = []
        for line in lines:
            name, _, payload = line.partition(" ")
            if name == topic:
                if raw:
                    found.append(payload)
                    continue
                try:
                    found.append(json.loads(payload))
                except ValueError:
                    pass
        return found

    def wait(self, topic, predicate, what, timeout=5.0, raw=False):
        return wait_for(lambda: next((m for m in self.messages(topic, raw) if predicate(m)), None),
                        timeout, what=what)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)
        self.file.close()


def retained(broker, topic, wait_s=5, raw=False):
    """The message retained on topic (as JSON, or the text with raw), or None when none
    comes within wait_s."""
    run = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", topic,
                          "-C", "1", "-W", str(wait_s)], capture_output=True, text=True, timeout=20)
    if not run.stdout.strip():
        return None
    return run.stdout.strip() if raw else json.loads(run.stdout)


def retained_all(broker, pattern, wait_s=1.0):
    """Every message retained under a topic pattern: {topic: payload text}, read by a
    subscriber that stops once nothing came for wait_s."""
    run = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t",
                          pattern, "-v", "--retained-only", "-W", str(max(1, int(wait_s)))],
                         capture_output=True, text=True, timeout=30)
    found = {}
    for line in run.stdout.splitlines():
        topic, _, payload = line.partition(" ")
        found[topic] = payload
    return found


def publish_to(broker, topic, payload):
    """One message of text on any topic (QoS 1), as mosquitto_pub sends it."""
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t",
                    topic, "-m", payload], check=True, timeout=20)


def publish(broker, prefix, station, payload):
    """One set message; a payload that is no str goes as its JSON text."""
    text = payload if isinstance(payload, str) else json.dumps(payload)
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t",
                    "%s/station/%d/outputs/set" % (prefix, station), "-s"], input=text.encode(),
                   check=True, timeout=20)
