"""Result codes in words, and failures raised as tarsa300.Error."""

import pickle

import pytest

import tarsa300
from tarsa300 import Error, ResultCode


def test_every_named_code_is_a_result_code_member():
    # Worked from the result-code table: the names the library gives, prefix stripped.
    expected = {"OK": 0, "ACCESS": -1, "NO_WINDOW": -6, "NOT_FOUND": 1, "ARGUMENT": 7,
                "TIMEOUT": 10, "STATION_REFUSED": 16, "FLAG_NOT_CLEAR": 31, "BRINGUP": 32,
                "CARD_HELD": 40, "READ_ONLY": 41}
    for name, code in expected.items():
        assert ResultCode[name] == code
    for member in ResultCode:
        assert tarsa300.result_name(member) in ("TARSA_ERR_" + member.name, "TARSA_" + member.name)
    assert len(ResultCode) == 30
    assert tarsa300.result_name(14) is None  # the station's error byte never gives 14
    assert tarsa300.result_name(99) is None
    assert tarsa300.result_text(99)  # a phrase even for a code the library never gives


def test_error_carries_code_name_and_the_library_text():
    error = Error(10)
    assert error.code is ResultCode.TIMEOUT and error.code == 10
    assert error.name == "TARSA_ERR_TIMEOUT"
    assert error.text == tarsa300.result_text(10)
    assert error.text.startswith("time-out")
    assert "TARSA_ERR_TIMEOUT" in str(error)
    # A RuntimeError, not an OSError: the codes are no errno values (10 would be ECHILD).
    assert isinstance(error, RuntimeError) and not isinstance(error, OSError)
    # A code the library does not name stays an int.
    assert Error(99).code == 99 and Error(99).name == "99"
    copied = pickle.loads(pickle.dumps(Error(7, "set_output_word: out of range")))
    assert (copied.code, copied.name, str(copied)) == (7, "TARSA_ERR_ARGUMENT",
                                                        "set_output_word: out of range")


def test_a_failed_open_raises_error_no_window(no_card):
    with pytest.raises(Error) as raised:
        tarsa300.Card.open()
    error = raised.value
    assert error.code == ResultCode.NO_WINDOW == -6
    assert error.name == "TARSA_ERR_NO_WINDOW"
    assert error.text == tarsa300.result_text(-6)
    assert str(error).startswith("open")
    assert error.text in str(error)


def test_a_bus301_count_mismatch_carries_the_ids_the_scan_found():
    # A caller's window of plain memory answers the scan with no module and counts the
    # scan's own request: another count than the ids found.
    with tarsa300.Card.attach(bytearray(16384)) as card:
        with pytest.raises(tarsa300.Bus301CountMismatch) as raised:
            card.bus301_bring_up()
    error = raised.value
    assert isinstance(error, Error)
    assert (error.code, error.name, error.module_ids) == (ResultCode.READ_LENGTH,
                                                          "TARSA_ERR_READ_LENGTH", [])
    assert str(error).startswith("bus301_bring_up: the scan found 0 modules")
    copied = pickle.loads(pickle.dumps(tarsa300.Bus301CountMismatch(-5, "x", [72, 38])))
    assert (type(copied), copied.code, copied.module_ids) == (
        tarsa300.Bus301CountMismatch, ResultCode.READ_LENGTH, [72, 38])
