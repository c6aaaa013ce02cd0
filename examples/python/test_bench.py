"""A test bench in pytest: the demo bench's stations, as a plant's acceptance tests would
check them. Run it against the simulated card:

    tarsa-sim run --profile demo -- python3 -m pytest test_bench.py

or against the real card with no tarsa-sim at all. STATION_LIST names the station list
(default: demo-stations.ini beside this file, or the tool's example in the sources).
"""

import os
import pathlib

import pytest

import tarsa300

HERE = pathlib.Path(__file__).resolve().parent
CANDIDATES = [HERE / "demo-stations.ini", HERE.parent / "tarsa/demo-stations.ini",
              HERE.parents[1] / "tools/tarsa/examples/demo-stations.ini"]


def station_list():
    given = os.environ.get("STATION_LIST")
    if given:
        return pathlib.Path(given)
    return next((p for p in CANDIDATES if p.exists()), CANDIDATES[0])


@pytest.fixture(scope="module")
def bench():
    """The card, brought up and set up from the station list, for the whole bench."""
    report = tarsa300.check_station_list(station_list())
    errors = [f for f in report.findings if f.severity == tarsa300.Severity.ERROR]
    assert not errors, errors
    with tarsa300.Card.open() as card:
        card.load_station_list(station_list())
        yield card, report


def test_every_listed_station_answers(bench):
    card, report = bench
    for listed in report.stations:
        assert card.station_present(listed.station), listed.section
        assert not card.station_status(listed.station) & 0x02, listed.section


@pytest.mark.parametrize("station, word, value", [
    (1, 0, 0x00A5), (1, 1, 0x8001), (4, 0, 0x4B00), (4, 3, 0x4B03)])
def test_input_words(bench, station, word, value):
    card, _ = bench
    assert card.input_word(station, word) == value


def test_outputs_reach_the_station(bench):
    card, _ = bench
    card.set_output_words(4, 0, [0x0102, 0x0304])
    card.set_output_bit(4, 0, 15, True)
    # The station's output bytes in the window, low byte first.
    assert card.read_station_area(4, 256, 4) == b"\x02\x81\x04\x03"
    assert card.output_word(4, 0) == 0x8102


def test_a_station_off_the_bus_is_refused(bench):
    card, _ = bench
    with pytest.raises(tarsa300.Error) as raised:
        card.set_output_word(16, 0, 1)
    assert raised.value.name == "TARSA_ERR_ARGUMENT"
