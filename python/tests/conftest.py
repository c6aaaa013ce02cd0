"""What the tests of the tarsa300 package share.

ctest runs this suite under `tarsa-sim run --profile demo.json --profile full-bus.json`
(python/tests/CMakeLists.txt): the card tests find the simulated cards through
TARSA300_SYSFS_ROOT, as a user's script does. The demo bench, 0000:03:00.0, the card an
open without an address takes, has digital stations 1 (inputs 0x00A5, 0x8001) and 4
(0x4B00 to 0x4B03); the full bus, 0000:04:00.0, is for the two-card test.
"""

import os

import pytest

import tarsa300


@pytest.fixture(scope="session")
def served():
    """The sysfs tree tarsa-sim serves; a card test outside tarsa-sim fails, never skips."""
    root = os.environ.get("TARSA300_SYSFS_ROOT")
    if not root:
        pytest.fail("no TARSA300_SYSFS_ROOT: run the suite as tarsa-sim run --profile "
                    "sim/profiles/demo.json --profile sim/profiles/full-bus.json -- "
                    "python3 -m pytest python/tests --ignore=python/tests/benches")
    return root


@pytest.fixture(scope="module")
def card(served):
    """The demo card, opened and brought up once for a module's tests."""
    with tarsa300.Card.open() as opened:
        yield opened


@pytest.fixture
def no_card(monkeypatch, tmp_path):
    """The library's discovery pointed at an empty tree: no card there."""
    (tmp_path / "devices").mkdir()
    monkeypatch.setenv("TARSA300_SYSFS_ROOT", str(tmp_path))
    return tmp_path
