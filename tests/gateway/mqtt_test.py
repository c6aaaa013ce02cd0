"""tarsa-gateway's MQTT side with a mosquitto broker that the test starts on a free
loopback port, and mosquitto_sub/mosquitto_pub, under `tarsa-sim run` with
mqtt-bench.json: inputs are published when they change, an output topic reaches the
card, again after the broker was stopped and started, a station that stops answering
shows in the status and the discrete inputs while the other is still served, and the
status topic says offline after a stop and through the last will.

  mqtt_test.py GATEWAY STATION_LIST"""

import sys
import unittest

from pymodbus.client import ModbusTcpClient

from gateway_support import Broker, Gateway, Subscriber, Window, publish, retained, wait_for

GATEWAY = STATION_LIST = None
PREFIX = "tarsa300/test"


def station_status(status, station):
    return next((s for s in status.get("stations", []) if s["station"] == station), None)


class MqttTest(unittest.TestCase):
    def test_publishes_subscribes_and_rides_out_a_broker_restart(self):
        window = Window()
        broker = Broker()
        extra = broker.section("gw-test", PREFIX, "keepalive_s = 5\n")
        gateway = Gateway(GATEWAY, STATION_LIST, extra=extra)
        subscriber = None
        again = None
        try:
            # The gateway comes up before the broker, as at a boot, and connects once
            # the broker is there.
            gateway.start()
            broker.start()
            subscriber = Subscriber(broker, PREFIX)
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
            publish(broker, PREFIX, 1, {"words": [0x1234]})
            wait_for(lambda: window.output_words(1, 1) == [0x1234], what="station 1's output")
            subscriber.wait(PREFIX + "/station/1/inputs", lambda m: m["words"] == [0x1234, 0x8001],
                            "the changed input published")
            subscriber.wait(PREFIX + "/station/1/outputs", lambda m: m["words"] == [0x1234, 0],
                            "the outputs published")
            publish(broker, PREFIX, 4, {"start": 2, "words": [0x0303, 0x0404]})
            wait_for(lambda: window.output_words(4) == [0, 0, 0x0303, 0x0404],
                     what="station 4's words 2 and 3")
            # A bad payload is ignored, and the gateway says why.
            publish(broker, PREFIX, 1, {"words": [1, 2, 3]})
            publish(broker, PREFIX, 1, {"words": ["x"]})
            wait_for(lambda: gateway.log().count("; ignored") >= 2, what="the refusals logged")
            self.assertEqual(window.output_words(1, 2), [0x1234, 0])

            # The broker goes away and comes back: the gateway reconnects, subscribes
            # again and publishes its status afresh (the broker kept nothing).
            subscriber.close()
            broker.stop()
            wait_for(lambda: "connection lost" in gateway.log(), what="the lost connection")
            broker.start()
            subscriber = Subscriber(broker, PREFIX)
            self.assertTrue(wait_for(lambda: retained(broker, PREFIX + "/status"), timeout=15,
                                     what="the status after the restart")["online"])
            publish(broker, PREFIX, 1, {"words": [0x5678, 0x9ABC]})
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
            publish(broker, PREFIX, 1, {"words": [0x0F0F]})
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


class PayloadLimitTest(unittest.TestCase):
    def test_large_and_deep_payloads_are_refused_unparsed_with_a_line_on_errors(self):
        window = Window()
        broker = Broker()
        extra = broker.section("gw-limits", PREFIX, "max_payload_bytes = 1000\n")
        gateway = Gateway(GATEWAY, STATION_LIST, extra=extra)
        subscriber = None
        try:
            broker.start()
            gateway.start()
            subscriber = Subscriber(broker, PREFIX)
            subscriber.wait(PREFIX + "/status", lambda m: m.get("online") is True,
                            "the online status", timeout=10)
            topic = PREFIX + "/station/1/outputs/set"
            cases = [
                # (payload, the reason given)
                ('{"words": [%s]}' % ", ".join(["1"] * 400),
                 "a payload of 1211 bytes, more than the 1000 taken"),
                ('{"words": [[[[[[[[[1]]]]]]]]]}', "a payload nested deeper than 8 levels"),
                ('{"words": [1, 2, 3]}', "words 0..2 outside the station's 2 output words"),
                ("not json", 'not a JSON object with "words": [...]'),
            ]
            for payload, _ in cases:
                publish(broker, PREFIX, 1, payload)
            errors = wait_for(lambda: len(subscriber.messages(PREFIX + "/errors")) >= len(cases)
                              and subscriber.messages(PREFIX + "/errors"),
                              what="a line on P/errors for each refused payload")
            self.assertEqual(errors, [{"topic": topic, "reason": reason} for _, reason in cases])
            log = gateway.log()
            for _, reason in cases:
                self.assertIn("mqtt: %s: %s; ignored" % (topic, reason), log)
            # The errors are news, not state: nothing is retained there.
            self.assertIsNone(retained(broker, PREFIX + "/errors", wait_s=1))
            self.assertEqual(window.output_words(1, 2), [0, 0])
            # Brackets inside a string are no nesting: this one goes through.
            publish(broker, PREFIX, 1, {"words": [0x0A0B], "note": "[" * 20})
            wait_for(lambda: window.output_words(1, 1) == [0x0A0B], what="a good payload")
            self.assertEqual(gateway.stop(), 0, gateway.log())
        finally:
            gateway.kill()
            if subscriber is not None:
                subscriber.close()
            broker.stop()
            window.close()


if __name__ == "__main__":
    GATEWAY, STATION_LIST = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
