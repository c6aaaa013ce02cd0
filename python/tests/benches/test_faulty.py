"""What the card and its stations answer, raised as tarsa300.Error: under tarsa-sim with
sim/profiles/faulty.json, station 2 refuses every parameter download."""

import pytest

import tarsa300
from tarsa300 import Card, DownloadStep, Error, ModuleDescriptor, ResultCode


def test_a_refused_download_raises_its_code_and_name(served):
    with Card.open() as card:
        with pytest.raises(Error) as raised:
            card.download_module(ModuleDescriptor(10012, station=2), DownloadStep.ONLY)
        error = raised.value
        assert error.code == ResultCode.STATION_REFUSED == 16
        assert error.name == "TARSA_ERR_STATION_REFUSED"
        assert error.text == tarsa300.result_text(16)
        assert str(error).startswith("download_module: ")
        # The card carries on: station 1 still gives its input.
        assert card.input_word(1, 0) == 1
