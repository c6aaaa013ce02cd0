"""tarsa-gateway's MQTT side with a mosquitto broker that the test starts on a free
loopback port, and mosquitto_sub/mosquitto_pub, under `tarsa-sim run` with
mqtt-bench.json: inputs are published when they change, an output topic reaches the
card, again after the broker was stopped and started, a station that stops answering
shows in the status and the discrete inputs while the other is still served, and the
status topic says offline after a stop and through the last will.

  mqtt_test.py GATEWAY STATION_LIST"""

import json
import os
import subprocess
import sys
import unittest

from pymodbus.client import ModbusTcpClient

from gateway_support import Gateway, Window, free_port, scratch_folder, wait_for

GATEWAY = STATION_LIST = None
PREFIX = "tarsa300/test"
MOSQUITTO = os.environ.get("TARSA_MOSQUITTO", "/usr/sbin/mosquitto")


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

    def __init__(self, broker):
        self.path = os.path.join(broker.folder, "sub-%d.log" % free_port())
        self.file = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-v", "-q", "1",
             "-t", PREFIX + "/#", "-W", "60"], stdout=self.file, stderr=subprocess.STDOUT)

    def messages(self, topic):
        with open(self.path, "r", errors="replace") as f:
            lines = f.read().splitlines()
        found = []
        for line in lines:
            name, _, payload = line.partition(" ")
            if name == topic:
                try:
                    found.append(json.loads(payload))
                except ValueError:
                    pass
        return found

    def wait(self, topic, predicate, what, timeout=5.0):
        return wait_for(lambda: next((m for m in self.messages(topic) if predicate(m)), None),
                        timeout, what=what)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(10)
        self.file.close()


def retained(broker, topic):
    run = subprocess.run(["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", topic,
                          "-C", "1", "-W", "5"], capture_output=True, text=True, timeout=20)
    return json.loads(run.stdout) if run.stdout.strip() else None


def publish(broker, station, payload):
    subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-t",
                    "%s/station/%d/outputs/set" % (PREFIX, station), "-m", json.dumps(payload)],
                   check=True, timeout=20)


def station_status(status, station):
    return next((s for s in status.get("stations", []) if s["station"] == station), None)


class MqttTest(unittest.TestCase):
    def test_publishes_subscribes_and_rides_out_a_broker_restart(self):
        window = Window()
        broker = Broker()
        extra = ('[mqtt]\nenabled = true\nhost = "127.0.0.1"\nport = %d\nclient_id = "gw-test"\n'
                 'topic_prefix = "%s"\nkeepalive_s = 5\n' % (broker.port, PREFIX))
        gateway = Gateway(GATEWAY, STATION_LIST, extra=extra)
        subscriber = None
        again = None
        try:
            # The gateway comes up before the broker, as at a boot, and connects once
            # the broker is there.
            gateway.start()
            broker.start()
            subscriber = Subscriber(broker)
            status = subscriber.wait(PREFIX + "/status", lambda m: m.get("online") is True,
                                     "the online status", timeout=10)
            self.assertEqual(status["period_ms"], 20)
            self.assertEqual([s["station"] for s in status["stations"]], [1, 4])
            # The inputs as the bench holds them (station 1's word 0 echoes output 0, 0).
            subscriber.wait(PREFIX + "/station/1/inputs", lambda m: m["words"] == [0, 0x8001],
                            "station 1's inputs")
            subscriber.wait(PREFIX + "/station/4/inputs",
                            lambda m: m["words"] == [0x4B00, 0x4B01, 0x4B02, 0x4B03],
                            "station 4's inputs")

            # An output topic reaches the card; the echo comes back as a changed input.
            publish(broker, 1, {"words": [0x1234]})
            wait_for(lambda: window.output_words(1, 1) == [0x1234], what="station 1's output")
            subscriber.wait(PREFIX + "/station/1/inputs", lambda m: m["words"] == [0x1234, 0x8001],
                            "the changed input published")
            subscriber.wait(PREFIX + "/station/1/outputs", lambda m: m["words"] == [0x1234, 0],
                            "the outputs published")
            publish(broker, 4, {"start": 2, "words": [0x0303, 0x0404]})
            wait_for(lambda: window.output_words(4) == [0, 0, 0x0303, 0x0404],
                     what="station 4's words 2 and 3")
            # A bad payload is ignored, and the gateway says why.
            publish(broker, 1, {"words": [1, 2, 3]})
            publish(broker, 1, {"words": ["x"]})
            wait_for(lambda: gateway.log().count("; ignored") >= 2, what="the refusals logged")
            self.assertEqual(window.output_words(1, 2), [0x1234, 0])

            # The broker goes away and comes back: the gateway reconnects, subscribes
            # again and publishes its status afresh (the broker kept nothing).
            subscriber.close()
            broker.stop()
            wait_for(lambda: "connection lost" in gateway.log(), what="the lost connection")
            broker.start()
            subscriber = Subscriber(broker)
            self.assertTrue(wait_for(lambda: retained(broker, PREFIX + "/status"), timeout=15,
                                     what="the status after the restart")["online"])
            publish(broker, 1, {"words": [0x5678, 0x9ABC]})
            wait_for(lambda: window.output_words(1, 2) == [0x5678, 0x9ABC],
                     what="an output topic after the restart")

            # Station 4 stops answering: the status and the discrete input show it, and
            # station 1 is served still.
            status = subscriber.wait(
                PREFIX + "/status", lambda m: station_status(m, 4)["answering"] is False,
                "station 4 not answering in the status", timeout=10)
            self.assertTrue(station_status(status, 1)["answering"])
            c = ModbusTcpClient("127.0.0.1", port=gateway.port, timeout=3, retries=0)
            self.assertTrue(c.connect())
            self.assertEqual(c.read_discrete_inputs(0, 1, slave=5).bits[0], False)
            self.assertEqual(c.read_discrete_inputs(0, 1, slave=2).bits[0], True)
            c.close()
            publish(broker, 1, {"words": [0x0F0F]})
            wait_for(lambda: window.output_words(1, 1) == [0x0F0F], what="station 1 still served")
            subscriber.wait(PREFIX + "/station/1/inputs", lambda m: m["words"] == [0x0F0F, 0x8001],
                            "station 1's inputs still published")

            # A clean stop leaves "offline" behind.
            self.assertEqual(gateway.stop(), 0, gateway.log())
            self.assertEqual(retained(broker, PREFIX + "/status"), {"online": False})

            # So does the last will of a gateway that dies.
            again = Gateway(GATEWAY, STATION_LIST, extra=extra).start()
            wait_for(lambda: (retained(broker, PREFIX + "/status") or {}).get("online"),
                     what="the second gateway online")
            again.kill()
            wait_for(lambda: retained(broker, PREFIX + "/status") == {"online": False},
                     what="the last will")
        finally:
            gateway.kill()
            if again is not None:
                again.kill()
            if subscriber is not None:
                subscriber.close()
            broker.stop()
            window.close()


if __name__ == "__main__":
    GATEWAY, STATION_LIST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
