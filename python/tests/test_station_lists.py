"""Station lists without a card: check_station_list and its findings as objects."""

import pathlib

import tarsa300
from tarsa300 import Severity, StationType

# Line numbers as the loader counts them: 1 is the first line.
FAULTY = """\
[TotalStations]
TotalNumbers = 3

[station0]
stationNum = 1
stationType = generalIO
baudrate = 2m
inputLength = 4
outputLength = 4

[station1]
StationNum = 4
stationType = HMI
baudrate = 1M

[station2]
stationNum = 5
stationType = analogModule
baudrate = 1.5M
inputLength = 300
outputLength = 2
"""


def test_findings_name_their_line_severity_and_text(tmp_path):
    path = tmp_path / "stations.ini"
    path.write_text(FAULTY)
    report = tarsa300.check_station_list(path)  # os.PathLike
    assert report.readable and report.path == path and report.total_stations == 3
    found = {(f.line, f.severity.name): f.text for f in report.findings}
    # baud rate names are case-sensitive: station0 is skipped.
    assert "2m" in found[(7, "ERROR")]
    # So is a key: station1 has no stationNum and is skipped.
    assert "stationNum" in found[(11, "ERROR")]
    assert "StationNum" in found[(12, "WARNING")]
    # 300 input bytes: the window's length byte takes 44.
    assert "300" in found[(20, "WARNING")]
    assert all(isinstance(f.severity, Severity) and f.text for f in report.findings)
    assert [f.line for f in report.findings] == sorted(f.line for f in report.findings)
    # What the loader configures: only station2's station 5.
    [listed] = report.stations
    assert (listed.station, listed.type_name) == (5, "analogModule")
    assert listed.type == StationType.ANALOG
    assert (listed.input_length, listed.output_length, listed.baud_code) == (300, 2, 2)
    assert (listed.section, listed.line) == ("station2", 16)


def test_a_clean_list_has_no_findings_and_a_str_path_works():
    demo = pathlib.Path(__file__).resolve().parents[2] / "tools/tarsa/examples/demo-stations.ini"
    report = tarsa300.check_station_list(str(demo))
    assert report.findings == [] or all(f.severity == Severity.NOTE for f in report.findings)
    assert [(s.station, s.input_length, s.output_length, s.baud_code) for s in report.stations] \
        == [(1, 4, 4, 3), (4, 8, 8, 1)]


def test_a_file_that_cannot_be_read_is_a_finding(tmp_path):
    report = tarsa300.check_station_list(tmp_path / "missing.ini")
    assert not report.readable and report.path is None and report.stations == []
    [finding] = report.findings
    assert (finding.line, finding.severity) == (0, Severity.ERROR)
    assert "missing.ini" in finding.text
