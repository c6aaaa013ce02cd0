"""tarsa-gateway to a broker that speaks TLS only, under `tarsa-sim run --profile demo.json`:
a CA, the broker's certificate (for 127.0.0.1) and the gateway's own, and a CA of no one's,
all made here with openssl; a mosquitto broker on a free loopback port asking for a client
certificate. The gateway without TLS gets no connection, with the wrong CA it refuses the
broker and says why, with the right one it is served: its messages retained, a set
message reaching the card.

  tls_test.py GATEWAY STATION_LIST"""

import os
import subprocess
import sys
import unittest

from gateway_support import MOSQUITTO, Gateway, Window, free_port, scratch_folder, wait_for

GATEWAY = STATION_LIST = None
PREFIX = "tarsa300/tls"


def openssl(*args, folder):
    subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=60)


def make_certificates(folder):
    """ca.pem (with its key), broker.pem/broker.key for 127.0.0.1, gateway.pem/gateway.key,
    and other-ca.pem, a CA that signed nothing here."""
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-days", "2", "-subj", "/CN=tarsa test %s" % ca, "-keyout",
                ca + ".key", "-out", ca + ".pem", folder=folder)
    for name, extension in (("broker", "subjectAltName=IP:127.0.0.1,DNS:localhost"),
                            ("gateway", "extendedKeyUsage=clientAuth")):
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-subj", "/CN=%s" % name, "-keyout", name + ".key", "-out", name + ".csr",
                folder=folder)
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write(extension + "\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem",
                folder=folder)
        os.chmod(os.path.join(folder, name + ".key"), 0o600)
    # The broker, started as root, reads its files as the user mosquitto: the folder and
    # the broker's key are that user's to read (the gateway's key stays 0600, as its
    # check asks).
    os.chmod(folder, 0o755)
    os.chmod(os.path.join(folder, "broker.key"), 0o644)


class TlsBroker:
    """mosquitto with one listener, TLS only, a client certificate required."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        self.config = os.path.join(folder, "mosquitto.conf")
        with open(self.config, "w") as f:
            f.write("listener %d 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "cafile %s/ca.pem\ncertfile %s/broker.pem\nkeyfile %s/broker.key\n"
                    "require_certificate true\n" % (self.port, folder, folder, folder))
        self.log = open(os.path.join(folder, "broker.log"), "ab")
        self.process = subprocess.Popen([MOSQUITTO, "-c", self.config], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: self.client("mosquitto_pub", "-t", "probe", "-n").returncode == 0,
                 what="the TLS broker to listen")

    def client(self, program, *args, timeout=20):
        return subprocess.run([program, "-h", "127.0.0.1", "-p", str(self.port), "--cafile",
                               os.path.join(self.folder, "ca.pem"), "--cert",
                               os.path.join(self.folder, "gateway.pem"), "--key",
                               os.path.join(self.folder, "gateway.key"), *args],
                              capture_output=True, text=True, timeout=timeout)

    def retained(self, topic):
        run = self.client("mosquitto_sub", "-t", topic, "-C", "1", "-W", "2")
        return run.stdout.strip() or None

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


class TlsTest(unittest.TestCase):
    def test_only_a_broker_whose_certificate_checks_out_is_served(self):
        folder = scratch_folder("tarsa-gateway-tls-")
        make_certificates(folder)
        broker = TlsBroker(folder)
        window = Window()
        section = ('[mqtt]\nenabled = true\nhost = "127.0.0.1"\nport = %d\nclient_id = "gw-tls"\n'
                   'topic_prefix = "%s"\n' % (broker.port, PREFIX))
        own = 'certfile = "gateway.pem"\nkeyfile = "gateway.key"\n'
        try:
            # The plain protocol to a TLS listener: no connection, and nothing published.
            plain = Gateway(GATEWAY, STATION_LIST, extra=section)
            try:
                plain.start()
                wait_for(lambda: "; trying again" in plain.log(), timeout=10,
                         what="the refused plain connection")
                self.assertNotIn("mqtt: connected", plain.log())
                self.assertEqual(plain.stop(), 0, plain.log())
            finally:
                plain.kill()
            self.assertIsNone(broker.retained(PREFIX + "/availability"))

            # A CA that did not sign the broker's certificate: refused, and said why.
            wrong = Gateway(GATEWAY, STATION_LIST, extra=section + 'tls = true\ncafile = "%s"\n'
                            % os.path.join(folder, "other-ca.pem") + own.replace(
                                '"gateway', '"%s/gateway' % folder))
            try:
                wrong.start()
                wait_for(lambda: "certificate verify failed" in wrong.log(), timeout=10,
                         what="the broker's certificate refused")
                self.assertNotIn("mqtt: connected", wrong.log())
                self.assertEqual(wrong.stop(), 0, wrong.log())
            finally:
                wrong.kill()
            self.assertIsNone(broker.retained(PREFIX + "/availability"))

            # The right CA and the gateway's own certificate (files named relative to the
            # configuration's folder): served.
            good = Gateway(GATEWAY, STATION_LIST, extra=section + 'tls = true\ncafile = "ca.pem"\n'
                           + own)
            for name in ("ca.pem", "gateway.pem", "gateway.key"):
                os.link(os.path.join(folder, name), os.path.join(good.folder, name))
            try:
                good.start()
                wait_for(lambda: "mqtt: connected" in good.log(), timeout=10,
                         what="the TLS connection")
                self.assertIn("(TLS)", good.log())
                wait_for(lambda: broker.retained(PREFIX + "/availability") == "online",
                         what="the availability over TLS")
                broker.client("mosquitto_pub", "-t", PREFIX + "/station/1/output/0/set", "-m",
                              "0x5AA5", "-q", "1")
                wait_for(lambda: window.output_words(1, 1) == [0x5AA5],
                         what="a set message over TLS on the card")
                self.assertEqual(good.stop(), 0, good.log())
            finally:
                good.kill()
            self.assertEqual(broker.retained(PREFIX + "/availability"), "offline")
        finally:
            broker.stop()
            window.close()


if __name__ == "__main__":
    GATEWAY, STATION_LIST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
