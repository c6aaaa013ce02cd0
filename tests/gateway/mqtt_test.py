"""tarsa-gateway's MQTT side with a mosquitto broker that the test starts on a free
loopback port, and mosquitto_sub/mosquitto_pub, under `tarsa-sim run` with
mqtt-bench.json: inputs are published when they change, an output topic reaches the
card, again after the broker was stopped and started, a station that stops answering
shows in the status and the discrete inputs while the other is still served, and the
availability says offline after a stop and through the last will, the retained outputs
then showing the safe state. Set topics per word and per bit, two clients setting bits
of one word at once, the watchdog's safe state on the retained topics, and Home
Assistant's discovery. Station 4 stops answering 4 s into the card's run: the tests after
the first use station 1.

  mqtt_test.py GATEWAY STATION_LIST"""

import json
import sys
import threading
import unittest

import jinja2
import paho.mqtt.client as paho

from pymodbus.client import ModbusTcpClient

from gateway_support import (Broker, Gateway, Subscriber, Window, publish, publish_to, retained,
                             retained_all, wait_for)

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

            # A clean stop leaves "offline" behind, and the outputs as the card holds
            # them: the safe state (all zero here), not the words last asked for.
            self.assertEqual(retained(broker, PREFIX + "/station/1/output/0", raw=True), "3855")
            self.assertEqual(gateway.stop(), 0, gateway.log())
            self.assertEqual(retained(broker, PREFIX + "/status"), {"online": False})
            kept = retained_all(broker, PREFIX + "/#")
            self.assertEqual(kept[PREFIX + "/availability"], "offline")
            self.assertEqual(kept[PREFIX + "/station/1/availability"], "offline")
            self.assertEqual(kept[PREFIX + "/station/4/availability"], "offline")
            self.assertEqual(json.loads(kept[PREFIX + "/station/1/outputs"]), {"words": [0, 0]})
            self.assertEqual((kept[PREFIX + "/station/1/output/0"],
                              kept[PREFIX + "/station/1/output/1"]), ("0", "0"))

            # The last will of a gateway that dies says its availability is gone.
            again = Gateway(GATEWAY, STATION_LIST, extra=extra).start()
            wait_for(lambda: retained(broker, PREFIX + "/availability", raw=True) == "online",
                     what="the second gateway online")
            again.kill()
            wait_for(lambda: retained(broker, PREFIX + "/availability", raw=True) == "offline",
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



def paho_client(broker, client_id):
    """A paho client connected to the broker, its network loop on a thread of its own."""
    client = paho.Client(client_id=client_id, protocol=paho.MQTTv311)
    client.connect("127.0.0.1", broker.port, keepalive=30)
    client.loop_start()
    return client


class SetTopicsTest(unittest.TestCase):
    def test_words_and_bits_set_one_by_one_and_two_clients_at_once(self):
        window = Window()
        broker = Broker()
        extra = broker.section("gw-sets", PREFIX) + '[metrics]\nenabled = true\nport = 0\n'
        gateway = Gateway(GATEWAY, STATION_LIST, extra=extra)
        subscriber = clients = None
        try:
            broker.start()
            gateway.start()
            subscriber = Subscriber(broker, PREFIX)
            subscriber.wait(PREFIX + "/availability", lambda m: m == "online",
                            "the gateway online", timeout=10, raw=True)
            subscriber.wait(PREFIX + "/station/1/availability", lambda m: m == "online",
                            "station 1 online", raw=True)
            # The inputs say that the station answered at that read, and how old the
            # words were when they were published (a period at most, and some load).
            inputs = subscriber.wait(PREFIX + "/station/1/inputs", lambda m: "age_ms" in m,
                                     "station 1's inputs")
            self.assertEqual(inputs["answering"], True)
            self.assertEqual(sorted(inputs), ["age_ms", "answering", "words"])
            self.assertTrue(0 <= inputs["age_ms"] < 500, inputs)

            # A word by its own topic, in decimal or hexadecimal; its state topic follows
            # once the card holds it.
            publish_to(broker, PREFIX + "/station/1/output/1/set", "0x1234")
            wait_for(lambda: window.output_words(1, 2) == [0, 0x1234], what="word 1 on the card")
            subscriber.wait(PREFIX + "/station/1/output/1", lambda m: m == "4660",
                            "word 1's state topic", raw=True)
            publish_to(broker, PREFIX + "/station/1/output/1/set", "17")
            wait_for(lambda: window.output_words(1, 2) == [0, 17], what="word 1 in decimal")
            wait_for(lambda: retained(broker, PREFIX + "/station/1/outputs") == {"words": [0, 17]},
                     what="the outputs retained")

            # Every form a bit takes: bit 0 on (1), bit 1 on (true), bit 2 on (ON), bit 4
            # on (on); bit 0 off again (false), bit 4 off (OFF): 0b0110 = 6.
            for bit, payload in [(0, "1"), (1, "true"), (2, "ON"), (4, "on"), (0, "false"),
                                 (4, "OFF")]:
                publish_to(broker, PREFIX + "/station/1/output/0/bit/%d/set" % bit, payload)
            wait_for(lambda: window.output_words(1, 2) == [6, 17], what="the bits of word 0")
            publish_to(broker, PREFIX + "/station/1/output/0/bit/1/set", "0")
            wait_for(lambda: window.output_words(1, 2) == [4, 17], what="bit 1 off")

            # Two clients at once, each setting eight bits of word 1 one message after the
            # other; then each clearing its own: no bit is lost either way.
            clients = [paho_client(broker, "bits-%d" % n) for n in range(2)]

            def bits(client, first, value):
                sent = [client.publish(PREFIX + "/station/1/output/1/bit/%d/set" % b, value,
                                       qos=1) for b in range(first, first + 8)]
                for message in sent:
                    message.wait_for_publish(5)

            for value, expected in [("ON", 0xFFFF), ("OFF", 0x0000)]:
                both = [threading.Thread(target=bits, args=(client, 8 * n, value))
                        for n, client in enumerate(clients)]
                for thread in both:
                    thread.start()
                for thread in both:
                    thread.join(10)
                wait_for(lambda: window.output_words(1, 2)[1] == expected,
                         what="word 1 = 0x%04X from two clients' bits" % expected)
            self.assertEqual(window.output_words(1, 2), [4, 0])

            # What the set topics refuse, each on P/errors with its reason, nothing written.
            station = PREFIX + "/station/"
            refused = [
                (station + "1/output/2/set", "5", "word 2 outside the station's 2 output words"),
                (station + "1/output/0/set", "70000",
                 "not a word: a number 0..65535 (decimal, or hexadecimal after 0x)"),
                (station + "1/output/0/set", "12ab", "not a word: a number 0..65535 (decimal, "
                                                     "or hexadecimal after 0x)"),
                (station + "1/output/0/bit/16/set", "ON", "no bit '16': bits are 0..15"),
                (station + "1/output/0/bit/3/set", "maybe", "not a bit: 0, 1, true, false, ON "
                                                            "or OFF"),
                (station + "1/output/7/set", "1", "no output word '7': words are 0..3"),
                (station + "0/output/0/set", "1", "the station is not configured"),
                (station + "16/output/0/set", "1", "no station '16': stations are 0..15"),
            ]
            for topic, payload, _ in refused:
                publish_to(broker, topic, payload)
            errors = wait_for(lambda: len(subscriber.messages(PREFIX + "/errors")) >= len(refused)
                              and subscriber.messages(PREFIX + "/errors"),
                              what="each refusal on P/errors")
            self.assertEqual(errors, [{"topic": t, "reason": r} for t, _, r in refused])
            self.assertEqual(window.output_words(1, 2), [4, 0])

            # The metrics count what the test did: 2 words, 7 single bits and 32 from the
            # two clients taken, 8 refused, one connection.
            samples, _ = gateway.metrics()
            self.assertEqual(samples[("tarsa_gateway_mqtt_set_messages_total", ())], 41)
            self.assertEqual(samples[("tarsa_gateway_mqtt_refused_payloads_total", ())], 8)
            self.assertEqual(samples[("tarsa_gateway_mqtt_connects_total", ())], 1)
            self.assertEqual(samples[("tarsa_gateway_mqtt_connected", ())], 1)
            self.assertGreater(samples[("tarsa_gateway_mqtt_publishes_total", ())], 10)
            self.assertEqual(gateway.stop(), 0, gateway.log())
        finally:
            gateway.kill()
            for client in clients or []:
                client.loop_stop()
                client.disconnect()
            if subscriber is not None:
                subscriber.close()
            broker.stop()
            window.close()

    def test_the_watchdogs_safe_state_is_what_stays_retained(self):
        window = Window()
        broker = Broker()
        gateway = Gateway(GATEWAY, STATION_LIST, extra=broker.section("gw-dog", PREFIX),
                          watchdog_ms=400, safe_state="station1 = [0x00FF, 0x0F00]")
        try:
            broker.start()
            gateway.start()
            wait_for(lambda: retained(broker, PREFIX + "/availability", raw=True) == "online",
                     timeout=10, what="the gateway online")
            publish(broker, PREFIX, 1, {"words": [1, 2]})
            wait_for(lambda: retained(broker, PREFIX + "/station/1/outputs") == {"words": [1, 2]},
                     what="the words written retained")
            # No client writes for 400 ms: the card and every retained output topic go to
            # the safe state.
            wait_for(lambda: window.output_words(1, 2) == [0x00FF, 0x0F00], timeout=3,
                     what="the watchdog's safe state on the card")
            wait_for(lambda: retained(broker, PREFIX + "/station/1/outputs") ==
                     {"words": [0x00FF, 0x0F00]}, what="the safe state retained")
            self.assertEqual(retained(broker, PREFIX + "/station/1/output/0", raw=True), "255")
            self.assertEqual(retained(broker, PREFIX + "/station/1/output/1", raw=True), "3840")
            self.assertTrue(retained(broker, PREFIX + "/status")["watchdog"])
            self.assertEqual(gateway.stop(), 0, gateway.log())
        finally:
            gateway.kill()
            broker.stop()
            window.close()


class DiscoveryTest(unittest.TestCase):
    """Home Assistant's MQTT discovery as Home Assistant reads it: a config topic per
    entity with its component, a unique id, its state and command topics and the two
    availability topics; the templates rendered with Jinja2, as Home Assistant renders
    them, give the word and the switch state."""

    def test_the_gateway_describes_its_stations_to_home_assistant(self):
        window = Window()
        broker = Broker()
        extra = broker.section("gw-disc", PREFIX, 'discovery = true\n')
        gateway = Gateway(GATEWAY, STATION_LIST, extra=extra)
        subscriber = None
        try:
            broker.start()
            gateway.start()
            subscriber = Subscriber(broker, "homeassistant")
            wait_for(lambda: retained(broker, PREFIX + "/availability", raw=True) == "online",
                     timeout=10, what="the gateway online")
            configs = wait_for(lambda: (lambda found: len(found) >= 102 and found)(
                retained_all(broker, "homeassistant/+/gw-disc/+/config")),
                what="the discovery messages")
            configs = {topic: json.loads(text) for topic, text in configs.items()}
            # Station 1: 2 input words, 2 output words; station 4: 4 and 4. A sensor per
            # input word, a switch per output bit.
            sensors = {t for t in configs if t.startswith("homeassistant/sensor/")}
            switches = {t for t in configs if t.startswith("homeassistant/switch/")}
            self.assertEqual(len(sensors), 2 + 4)
            self.assertEqual(len(switches), 16 * (2 + 4))
            self.assertEqual(len({c["unique_id"] for c in configs.values()}), len(configs))
            device = configs["homeassistant/sensor/gw-disc/s1_in0/config"]["device"]
            self.assertTrue(device["identifiers"])
            for topic, config in configs.items():
                station = topic.split("/")[3].split("_")[0][1:]
                self.assertEqual(config["device"], device, topic)
                self.assertEqual(config["availability"],
                                 [{"topic": PREFIX + "/availability"},
                                  {"topic": PREFIX + "/station/%s/availability" % station}])
                self.assertEqual(config["availability_mode"], "all")
            sensor = configs["homeassistant/sensor/gw-disc/s4_in3/config"]
            self.assertEqual(sensor["state_topic"], PREFIX + "/station/4/inputs")
            switch = configs["homeassistant/switch/gw-disc/s1_out1_3/config"]
            self.assertEqual(switch["command_topic"], PREFIX + "/station/1/output/1/bit/3/set")
            self.assertEqual(switch["state_topic"], PREFIX + "/station/1/output/1")
            self.assertEqual((switch["payload_on"], switch["payload_off"]), ("ON", "OFF"))

            # The templates, as Home Assistant renders them: the input word from the
            # inputs' JSON, and bit 3 of the output word's number.
            environment = jinja2.Environment()
            value_json = {"words": [0x4B00, 0x4B01, 0x4B02, 0x4B03], "answering": True}
            self.assertEqual(environment.from_string(sensor["value_template"]).render(
                value_json=value_json), str(0x4B03))
            render = environment.from_string(switch["value_template"])
            for word, state in [("8", "ON"), ("7", "OFF"), ("65535", "ON"), ("65527", "OFF")]:
                self.assertEqual(render.render(value=word), state, word)
            # The switch's command reaches the card; its state topic then renders "ON".
            publish_to(broker, switch["command_topic"], switch["payload_on"])
            wait_for(lambda: window.output_words(1, 2) == [0, 8], what="bit 3 of word 1")
            wait_for(lambda: retained(broker, switch["state_topic"], raw=True) == "8",
                     what="word 1's state")
            self.assertEqual(render.render(value="8"), switch["state_on"])

            # Home Assistant starting again is told everything again.
            before = len(subscriber.messages("homeassistant/sensor/gw-disc/s1_in0/config"))
            publish_to(broker, "homeassistant/status", "online")
            wait_for(lambda: len(subscriber.messages(
                "homeassistant/sensor/gw-disc/s1_in0/config")) > before,
                what="the discovery published again")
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
