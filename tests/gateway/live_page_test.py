"""tarsa-gateway's live page in a real browser: Chromium headless, driven by Selenium,
one browser session for every test here, on the loopback interface only. The test
serves each bench's card itself (`tarsa-sim serve --root`): the demo bench (writes off,
as the demo configuration has them), the full bus with writes allowed, and a station
that drops off the bus and comes back. Besides the browser, curl reads /api/state and
/api/events, and hostile clients try the HTTP server while the cycle runs on.

  live_page_test.py GATEWAY TARSA_SIM TARSA DEMO_STATIONS DEMO_PROFILE FULL_PROFILE
                    RETURN_PROFILE

TARSA_CHROMIUM names the browser (default: chromium on PATH), TARSA_CHROMEDRIVER its
driver (default: chromedriver on PATH). With TARSA_SCREENSHOT=PATH the demo bench's
screenshot is kept there (scripts/screenshots)."""

import json
import os
import re
import resource
import select
import shutil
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
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

from gateway_support import Gateway, Window, free_port, scratch_folder, wait_for

GATEWAY = TARSA_SIM = TARSA = DEMO_STATIONS = DEMO_PROFILE = FULL_PROFILE = RETURN_PROFILE = None
PERIOD_MS = 20
TOKEN = "page-token-0123456789abcdef"
browser = None


class Sim:
    """One `tarsa-sim serve --root ROOT --profile PROFILE`, the card of one bench."""

    def __init__(self, profile):
        self.root = os.path.join(scratch_folder("tarsa-live-page-"), "card")
        self.process = subprocess.Popen([TARSA_SIM, "serve", "--root", self.root, "--profile",
                                         profile], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        ready, _, _ = select.select([self.process.stdout], [], [], 10)
        line = self.process.stdout.readline().decode() if ready else ""
        if line.strip() != "TARSA300_SYSFS_ROOT=" + self.root:
            self.process.kill()
            raise AssertionError("tarsa-sim did not serve at %s: %r" % (self.root, line))
        os.environ["TARSA300_SYSFS_ROOT"] = self.root

    def end(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(10)
        self.process.stdout.close()


def start_browser():
    """Chromium headless with its own traffic off and an empty profile, so that every
    request the log shows is the page's."""
    options = webdriver.ChromeOptions()
    options.binary_location = os.environ.get("TARSA_CHROMIUM") or shutil.which("chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--disable-default-apps", "--disable-extensions",
                 "--metrics-recording-only", "--no-default-browser-check",
                 "--disable-dev-shm-usage", "--window-size=1100,700",
                 "--user-data-dir=" + scratch_folder("tarsa-live-page-browser-")]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    driver = os.environ.get("TARSA_CHROMEDRIVER") or shutil.which("chromedriver")
    return webdriver.Chrome(service=Service(driver), options=options)


def requested_urls():
    """Every URL the browser asked for since the last call (its performance log)."""
    urls = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
        elif message["method"] == "Network.webSocketCreated":
            urls.append(message["params"]["url"])
    return urls


def by_id(name):
    return browser.find_element(By.ID, name)


def text_of(name):
    return by_id(name).text


def wait_text(name, predicate, what, timeout=5.0):
    return wait_for(lambda: predicate(text_of(name)), timeout, what=what)


def fetch_from_page(path, body, token=None):
    """A POST made by the page's own script (so with its origin): (status, reply)."""
    return browser.execute_async_script("""
        const [path, body, token, done] = arguments;
        const headers = {"Content-Type": "application/json"};
        if (token !== null) headers["X-Tarsa-Token"] = token;
        fetch(path, {method: "POST", headers: headers, body: body})
          .then(async (r) => done([r.status, await r.text()]))
          .catch((e) => done([0, String(e)]));""", path, json.dumps(body), token)


def curl(*args, timeout=20):
    run = subprocess.run(["curl", "-sS", "--noproxy", "*"] + list(args), capture_output=True,
                         timeout=timeout)
    return run.returncode, run.stdout.decode(errors="replace")


def events_for(port, seconds):
    """What curl reads from /api/events for `seconds`: [(event, data as JSON)]."""
    _, text = curl("-N", "-m", str(seconds), "http://127.0.0.1:%d/api/events" % port,
                   timeout=seconds + 10)
    events = []
    for block in text.split("\n\n"):
        fields = dict(line.split(": ", 1) for line in block.splitlines()
                      if ": " in line and not line.startswith(":"))
        if "event" in fields:
            events.append((fields["event"], json.loads(fields["data"])))
    return events


def http_status(port, raw, timeout=10):
    """Sends `raw` bytes; the status of the answer, or None when the server closed
    without one."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(raw)
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while b"\r\n" not in answer:
                piece = s.recv(4096)
                if not piece:
                    break
                answer += piece
        except ConnectionResetError:
            pass
    match = re.match(rb"HTTP/1\.[01] (\d+)", answer)
    return int(match.group(1)) if match else None


def png_size(data):
    """(width, height) of a PNG, checked as one: the signature, and the IHDR chunk first
    with its CRC."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError("not a PNG: %r" % data[:8])
    length, kind = struct.unpack(">I4s", data[8:16])
    if kind != b"IHDR" or length != 13:
        raise AssertionError("no IHDR first: %r" % kind)
    (crc,) = struct.unpack(">I", data[29:33])
    if zlib.crc32(data[12:29]) != crc:
        raise AssertionError("IHDR's CRC is wrong")
    return struct.unpack(">II", data[16:24])


def station_list(folder, stations):
    """A station list of `stations` digital stations with four words each way."""
    path = os.path.join(folder, "stations.ini")
    with open(path, "w") as f:
        f.write("[TotalStations]\nTotalNumbers = %d\n" % len(stations))
        for k, s in enumerate(stations):
            f.write("[station%d]\nstationNum = %d\nstationType = generalIO\nbaudrate = 2M\n"
                    "inputLength = 8\noutputLength = 8\n" % (k, s))
    return path


def token_file(folder):
    path = os.path.join(folder, "page.token")
    with open(path, "w") as f:
        f.write(TOKEN + "\n")
    os.chmod(path, 0o600)
    return path


class DemoBenchTest(unittest.TestCase):
    """The demo bench and its configuration's [http]: on, writes off."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim(DEMO_PROFILE)
        cls.port = free_port()
        cls.gateway = Gateway(GATEWAY, DEMO_STATIONS, period_ms=PERIOD_MS,
                              extra='[http]\nenabled = true\nport = %d\n' % cls.port).start()
        cls.window = Window()
        cls.url = "http://127.0.0.1:%d/" % cls.port
        requested_urls()  # what came before is not this page's
        browser.get(cls.url)
        wait_for(lambda: browser.find_elements(By.ID, "station-4"), what="the stations shown")

    @classmethod
    def tearDownClass(cls):
        cls.gateway.stop()
        cls.window.close()
        cls.sim.end()

    def test_the_page_comes_from_loopback_only_and_shows_every_station(self):
        requested_urls()
        browser.get_log("browser")
        browser.get(self.url)
        wait_text("s4-in3", lambda t: t == "0x4B03", "station 4's last input word")
        shown = [e.get_attribute("id") for e in browser.find_elements(By.CSS_SELECTOR, ".station")]
        self.assertEqual(shown, ["station-1", "station-4"])
        self.assertEqual([text_of("s1-in0"), text_of("s1-in1")], ["0x00A5", "0x8001"])
        # 0x8001: bit 15 and bit 0 on, the others off.
        on = [int(b.get_attribute("data-bit")) for b in
              browser.find_elements(By.CSS_SELECTOR, "#s1-in1-bits .bit.on")]
        self.assertEqual(on, [15, 0])
        self.assertEqual(by_id("station-1").get_attribute("data-answering"), "true")
        self.assertIn("answering since", text_of("s1-answer"))
        self.assertEqual(text_of("card-address"), "0000:03:00.0")
        self.assertEqual(text_of("card-state"), "up")
        self.assertEqual(text_of("card-period"), "%d ms" % PERIOD_MS)
        self.assertEqual(text_of("card-overruns"), "0")
        self.assertEqual(text_of("connection"), "Live")
        # Writes are off: no toggles, no word fields, no token field.
        self.assertEqual(browser.find_elements(By.CSS_SELECTOR, "button.bit, input.word"), [])
        self.assertFalse(by_id("writes").is_displayed())
        urls = requested_urls()
        self.assertIn(self.url + "api/events", urls)
        self.assertIn(self.url + "page.js", urls)
        strays = [u for u in urls if not (u.startswith(self.url) or u.startswith("data:"))]
        self.assertEqual(strays, [])
        errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])

    def test_with_writes_off_a_write_is_refused_and_the_window_unchanged(self):
        before = self.window.output_words(1, 2)
        status, reply = fetch_from_page("api/write", {"station": 1, "word": 0, "value": 0x5A5A},
                                        TOKEN)
        self.assertEqual(status, 403, reply)
        self.assertIn("writes from the page are off", reply)
        time.sleep(4 * PERIOD_MS / 1000)
        self.assertEqual(self.window.output_words(1, 2), before)

    def test_the_state_and_the_events_as_curl_reads_them(self):
        status, text = curl("-f", "-D", "-", self.url + "api/state")
        self.assertEqual(status, 0, text)
        head, _, body = text.partition("\r\n\r\n")
        self.assertIn("Content-Type: application/json", head)
        state = json.loads(body)
        self.assertFalse(state["writes"])
        self.assertEqual(state["card"]["period_ms"], PERIOD_MS)
        self.assertTrue(state["card"]["up"])
        self.assertEqual([(s["station"], s["inputs"], s["answering"]) for s in state["stations"]],
                         [(1, [0x00A5, 0x8001], True),
                          (4, [0x4B00, 0x4B01, 0x4B02, 0x4B03], True)])
        self.assertEqual([s["outputs"] for s in state["stations"]], [[0, 0], [0, 0, 0, 0]])
        # The stream: the whole state first, then the card's figures twice a second (the
        # demo's inputs never change).
        events = events_for(self.port, 1.3)
        self.assertEqual(events[0][0], "state")
        self.assertEqual(len(events[0][1]["stations"]), 2)
        kinds = [kind for kind, _ in events[1:]]
        self.assertEqual(set(kinds), {"card"})
        self.assertGreaterEqual(len(kinds), 2)
        cycles = [data["cycles"] for _, data in events[1:]]
        self.assertEqual(cycles, sorted(cycles))
        self.assertGreater(cycles[-1], state["card"]["cycles"])

    def test_a_screenshot_of_the_page(self):
        wait_text("s4-in3", lambda t: t == "0x4B03", "the page filled")
        time.sleep(1)  # a second of history on the lines
        # The viewport made the page's size, so that the screenshot holds all of it.
        width = browser.execute_script("return document.documentElement.clientWidth")
        height = browser.execute_script("return document.documentElement.scrollHeight")
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
        try:
            page = browser.execute_script("return [document.documentElement.scrollWidth, "
                                          "document.documentElement.scrollHeight]")
            path = os.path.join(scratch_folder("tarsa-live-page-shot-"), "live-page.png")
            self.assertTrue(browser.save_screenshot(path))
        finally:
            browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        with open(path, "rb") as f:
            data = f.read()
        self.assertEqual(list(png_size(data)), page)
        self.assertEqual(page, [width, height])
        self.assertGreater(len(data), 10000)  # a page, not a blank
        keep = os.environ.get("TARSA_SCREENSHOT")
        if keep:
            shutil.copyfile(path, keep)
            print("screenshot: %s, %d bytes, %dx%d" % (keep, len(data), *png_size(data)))

    def test_the_gateway_stopped_the_page_says_so_and_recovers_without_a_reload(self):
        wait_text("connection", lambda t: t in ("Live", "") or t.startswith("Connection"),
                  "the page connected")
        marker = browser.execute_script("return window.pageMarker = Math.random()")
        self.assertEqual(self.gateway.stop(), 0)
        wait_text("connection", lambda t: t.startswith("Connection to the gateway lost"),
                  "the page to say the connection is lost")
        self.assertEqual(browser.find_element(By.TAG_NAME, "body").get_attribute(
            "data-connection"), "lost")
        self.gateway.start()
        self.assertEqual(self.gateway.http_port, self.port)
        # EventSource tries again every 2 s (the stream's retry).
        wait_text("connection", lambda t: t.startswith("Connection to the gateway back"),
                  "the page to say the connection is back", timeout=10)
        self.assertEqual(browser.execute_script("return window.pageMarker"), marker)  # no reload
        wait_text("s1-in0", lambda t: t == "0x00A5", "station 1 shown again")


class FullBusTest(unittest.TestCase):
    """All 16 stations (sim/profiles/full-bus.json: input word 0 counts every 100 ms,
    word 1 echoes output word 0), writes allowed with the token."""

    @classmethod
    def setUpClass(cls):
        cls.sim = Sim(FULL_PROFILE)
        folder = scratch_folder("tarsa-live-page-full-")
        cls.port = free_port()
        cls.gateway = Gateway(
            GATEWAY, station_list(folder, range(16)), period_ms=PERIOD_MS,
            extra='[metrics]\nenabled = true\nport = 0\n[http]\nenabled = true\nport = %d\n'
                  'allow_writes = true\ntoken_file = "%s"\n' % (cls.port, token_file(folder)))
        cls.gateway.start()
        cls.window = Window()
        cls.url = "http://127.0.0.1:%d/" % cls.port
        browser.get(cls.url)
        wait_for(lambda: browser.find_elements(By.ID, "station-15"), what="the stations shown")

    @classmethod
    def tearDownClass(cls):
        cls.gateway.stop()
        cls.window.close()
        cls.sim.end()

    def cycles(self):
        return self.gateway.metrics()[0][("tarsa_gateway_cycles_total", ())]

    def io_get(self, station, word):
        run = subprocess.run([TARSA, "--json", "io", "get", str(station), str(word), "1"],
                             capture_output=True, text=True, timeout=20)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return json.loads(run.stdout)["words"][0]["value"]

    def test_every_station_shows_and_a_changed_input_within_two_cycles(self):
        shown = [e.get_attribute("id") for e in browser.find_elements(By.CSS_SELECTOR, ".station")]
        self.assertEqual(shown, ["station-%d" % s for s in range(16)])
        for station in (0, 7, 15):
            with self.subTest(station=station):
                # The card's counter as the window holds it now, and the gateway's cycle
                # count no earlier than that: the page's history must hold that value (or
                # a later one) from an event of at most two cycles later.
                value = self.window.input_words(station, 1)[0]
                now = json.loads(curl(self.url + "api/state")[1])["card"]["cycles"]
                seen = wait_for(lambda: next((h for h in browser.execute_script(
                    "return tarsaHistory(arguments[0], 0)", station)
                    if (h[1] - value) % 65536 < 1000), None), what="the new value on the page")
                self.assertLessEqual(seen[2], now + 2, (value, now, seen))
        self.assertEqual(text_of("s9-in2"), "0x0009")  # word 2 holds the station's number

    def test_a_toggled_bit_reaches_the_card_only_with_the_token(self):
        by_id("token").clear()
        word = lambda: self.window.output_words(5, 1)[0]
        self.assertEqual(word(), 0)
        bit3 = browser.find_element(By.CSS_SELECTOR, "#s5-out0-bits [data-bit='3']")
        cases = [("no token", "", 401, "no token given"), ("a wrong token", "x" * len(TOKEN), 403,
                                                          "wrong token")]
        for what, token, status, reason in cases:
            with self.subTest(what):
                by_id("token").clear()
                if token:
                    by_id("token").send_keys(token)
                bit3.click()
                wait_text("write-result", lambda t: reason in t, "the refusal shown")
                self.assertIn("HTTP %d" % status, text_of("write-result"))
                time.sleep(4 * PERIOD_MS / 1000)
                self.assertEqual(word(), 0)
        by_id("token").clear()
        by_id("token").send_keys(TOKEN)
        bit3.click()
        wait_for(lambda: word() == 0x0008, what="bit 3 on the card")
        # The station echoes its output word 0 into its input word 1, which tarsa reads.
        wait_for(lambda: self.io_get(5, 1) == 0x0008, what="the echo of bit 3")
        wait_for(lambda: bit3.get_attribute("aria-pressed") == "true", what="the bit shown on")
        bit3.click()
        wait_for(lambda: word() == 0, what="bit 3 off again")
        # A whole word from its field.
        field = by_id("s5-out1-set")
        field.send_keys("0xBEEF\n")
        wait_for(lambda: self.window.output_words(5, 2)[1] == 0xBEEF, what="word 1 written")
        wait_text("s5-out1", lambda t: t == "0xBEEF", "word 1 shown")
        # Refused on the page: a word out of range is not sent at all.
        field.clear()
        field.send_keys("70000\n")
        wait_text("write-result", lambda t: "not a word" in t, "the field's refusal")
        self.assertEqual(self.window.output_words(5, 2)[1], 0xBEEF)

    def test_writes_from_elsewhere_are_refused_whatever_their_token(self):
        url = self.url + "api/write"
        body = json.dumps({"station": 2, "word": 0, "value": 0x1234})
        header = lambda name, value: ["-H", "%s: %s" % (name, value)]
        token = header("X-Tarsa-Token", TOKEN)
        json_type = header("Content-Type", "application/json")
        own = header("Origin", self.url.rstrip("/"))
        cases = [
            ("no origin (a program, not a page)", token + json_type, 403, "origin"),
            ("another site's page", token + json_type + header("Origin", "http://evil.example"),
             403, "origin"),
            ("cross-site, as the browser says", token + json_type + own +
             header("Sec-Fetch-Site", "cross-site"), 403, "origin"),
            ("a form's type", token + own + header("Content-Type", "text/plain"), 415,
             "application/json"),
            ("a token in the address", own + json_type, 401, "no token"),
        ]
        for what, headers, status, reason in cases:
            with self.subTest(what):
                target = url + ("?token=" + TOKEN if "address" in what else "")
                _, text = curl("-w", "\n%{http_code}", "-X", "POST", *headers, "-d", body, target)
                reply, _, code = text.rpartition("\n")
                self.assertEqual(int(code), status, reply)
                self.assertIn(reason, json.loads(reply)["error"])
        for what, request, reason in [
                ("a station not configured", {"station": 16, "word": 0, "value": 1}, "0..15"),
                ("a word past the station's", {"station": 2, "word": 4, "value": 1},
                 "has 4 output words"),
                ("a value too large", {"station": 2, "word": 0, "value": 65536}, "0..65535"),
                ("a bit too high", {"station": 2, "word": 0, "bit": 16, "on": True}, "0..15"),
                ("no JSON", "station=2", "give station and word")]:
            with self.subTest(what):
                _, text = curl("-w", "\n%{http_code}", "-X", "POST", *token, *json_type, *own,
                               "-d", request if isinstance(request, str) else json.dumps(request),
                               url)
                reply, _, code = text.rpartition("\n")
                self.assertEqual(int(code), 400, reply)
                self.assertIn(reason, json.loads(reply)["error"])
        time.sleep(4 * PERIOD_MS / 1000)
        self.assertEqual(self.window.output_words(2, 1), [0])

    def test_at_most_one_event_per_station_per_cycle(self):
        seconds = 3
        events = events_for(self.port, seconds)
        stations = [data for kind, data in events if kind == "station"]
        keys = [(d["station"], d["cycle"]) for d in stations]
        self.assertEqual(len(keys), len(set(keys)))
        # Each counter moves every 100 ms: about ten events per station a second.
        per_station = {s: sum(1 for d in stations if d["station"] == s) for s in range(16)}
        self.assertTrue(all(n >= seconds * 5 for n in per_station.values()), per_station)
        rate = len(events) / seconds
        print("events at 16 stations: %.0f a second (%d station, %d card events in %d s)"
              % (rate, len(stations), len(events) - len(stations) - 1, seconds))
        self.assertEqual(events[0][0], "state")

    def test_hostile_requests_are_refused_without_holding_the_cycle(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
        before, started = self.cycles(), time.monotonic()
        # A thousand connections that send nothing, held open.
        flood = []
        for _ in range(1000):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", self.port))
            flood.append(s)
        # A body that trickles in: refused once the request's time is up (5 s).
        slow = {}

        def trickle():
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
                    s.sendall(b"POST /api/write HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n"
                              b"Content-Type: application/json\r\n\r\n")
                    opened = time.monotonic()
                    answer = b""
                    for _ in range(40):
                        try:
                            s.sendall(b" ")
                        except OSError:
                            break
                        ready, _, _ = select.select([s], [], [], 0.5)
                        if ready:
                            answer = s.recv(4096)
                            break
                    slow["answer"], slow["after"] = answer, time.monotonic() - opened
            except OSError as error:
                slow["answer"], slow["after"] = repr(error).encode(), None

        thread = threading.Thread(target=trickle)
        thread.start()
        # Meanwhile the metrics (a server of their own) count cycles, and a Modbus write
        # reaches the card.
        time.sleep(1)
        during = self.cycles()
        self.assertGreaterEqual(during - before, 3)
        for s in flood:
            s.close()
        thread.join(30)
        self.assertIn(b" 408 ", slow["answer"][:20], slow)
        self.assertLess(slow["after"], 11, slow)  # the time-out (5 s), and one more wait
        # Huge headers and paths out of the page's folder.
        status = http_status(self.port, b"GET /api/state HTTP/1.1\r\nHost: x\r\nX-Big: " +
                             b"a" * 100000 + b"\r\n\r\n")
        self.assertIn(status, (None, 413, 431, 400))
        for path in ["/../../../../etc/passwd", "/..%2f..%2fetc%2fpasswd", "/page.js/../../etc/passwd",
                     "/api/../../etc/passwd"]:
            with self.subTest(path):
                status, text = curl("--path-as-is", "-o", "/dev/null", "-w", "%{http_code}",
                                    "http://127.0.0.1:%d%s" % (self.port, path))
                self.assertIn(text, ("404", "400"), path)
        # A body larger than the limit is refused before it is read.
        status = http_status(self.port, b"POST /api/write HTTP/1.1\r\nHost: x\r\n"
                             b"Content-Length: 1000000\r\n\r\n")
        self.assertEqual(status, 413)
        # The page is served again, and the cycle ran on throughout.
        wait_for(lambda: curl("-f", "-m", "2", self.url + "api/state")[0] == 0, timeout=15,
                 what="/api/state served again")
        elapsed = time.monotonic() - started
        after = self.cycles()
        self.assertLessEqual(after - before, elapsed / (PERIOD_MS / 1000) + 2)
        self.assertGreaterEqual(after - during, 3)
        self.assertIsNone(self.gateway.process.poll())


class StationReturnTest(unittest.TestCase):
    """Station 4 drops off the bus 1.5 s into the card's run and comes back at 3 s
    (answers_again_after_ms)."""

    def test_a_dropped_station_shows_as_not_answering_and_again_when_back(self):
        sim = Sim(RETURN_PROFILE)
        gateway = Gateway(GATEWAY, DEMO_STATIONS, period_ms=PERIOD_MS,
                          extra='[http]\nenabled = true\nport = 0\n').start()
        try:
            browser.get("http://127.0.0.1:%d/" % gateway.http_port)
            answering = lambda: by_id("station-4").get_attribute("data-answering")
            wait_for(lambda: browser.find_elements(By.ID, "station-4") and answering() == "false",
                     timeout=10, what="station 4 shown not answering")
            self.assertIn("not answering since", text_of("s4-answer"))
            self.assertEqual(by_id("station-1").get_attribute("data-answering"), "true")
            wait_for(lambda: answering() == "true", timeout=10, what="station 4 answering again")
            wait_text("s4-in3", lambda t: t == "0x4B03", "station 4's inputs again")
            self.assertIn("answering since", text_of("s4-answer"))
        finally:
            gateway.stop()
            sim.end()


class WatchdogTest(unittest.TestCase):
    """A write from the page is a client's write as a Modbus or MQTT one is: the watchdog
    starts again from it, and drives the safe state when no write follows."""

    def test_the_watchdog_and_the_safe_state_apply_to_the_pages_writes(self):
        sim = Sim(DEMO_PROFILE)
        folder = scratch_folder("tarsa-live-page-watchdog-")
        gateway = Gateway(GATEWAY, DEMO_STATIONS, period_ms=PERIOD_MS, watchdog_ms=300,
                          safe_state="station1 = [0x0F0F, 0]",
                          extra='[http]\nenabled = true\nport = 0\nallow_writes = true\n'
                                'token_file = "%s"\n' % token_file(folder)).start()
        window = Window()
        try:
            origin = "http://127.0.0.1:%d" % gateway.http_port
            wait_for(lambda: window.output_words(1, 1) == [0x0F0F], what="the safe state")
            _, text = curl("-w", "\n%{http_code}", "-X", "POST", "-H", "Origin: " + origin, "-H",
                           "X-Tarsa-Token: " + TOKEN, "-H", "Content-Type: application/json",
                           "-d", '{"station": 1, "word": 0, "value": 4660}', origin + "/api/write")
            self.assertTrue(text.endswith("\n200"), text)
            wait_for(lambda: window.output_words(1, 1) == [0x1234], what="the page's write")
            written = time.monotonic()
            wait_for(lambda: window.output_words(1, 1) == [0x0F0F], timeout=5,
                     what="the watchdog's safe state")
            self.assertGreaterEqual(time.monotonic() - written, 0.25)
            state = json.loads(curl(origin + "/api/state")[1])
            self.assertTrue(state["card"]["watchdog_tripped"])
        finally:
            window.close()
            gateway.stop()
            sim.end()


def setUpModule():
    global browser
    browser = start_browser()


def tearDownModule():
    browser.quit()


if __name__ == "__main__":
    (GATEWAY, TARSA_SIM, TARSA, DEMO_STATIONS, DEMO_PROFILE, FULL_PROFILE,
     RETURN_PROFILE) = sys.argv[1:8]
    unittest.main(argv=[sys.argv[0]] + sys.argv[8:], verbosity=2)
