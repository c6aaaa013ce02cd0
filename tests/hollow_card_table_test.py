"""The table of every Card operation in tests/cxx_card_test.cpp (EveryOperation/
HollowCardTest, each operation on a closed, a moved-from and a never-opened Card) has a
row for every operation that Tarsa300.hpp declares for tarsa300::Card, and no other: read
from the test program's list of its tests, and from the header by the one reader of its
surface (tests/support/public_surface.py).

Run by ctest with TARSA_SOURCE_DIR (the tree) and TARSA_TESTS (the built tarsa_tests)."""

import os
import pathlib
import re
import subprocess
import sys

SOURCE = pathlib.Path(os.environ["TARSA_SOURCE_DIR"])
sys.path.insert(0, str(SOURCE / "tests" / "support"))
import public_surface  # noqa: E402

# What a Card knows of itself, without the card: no operation. stop_recording, like
# close, has nothing to do on a Card that holds no card, and throws nothing.
NOT_OPERATIONS = {"open", "attach", "close", "is_open", "pci_address", "read_only", "health",
                  "stop_recording"}
HOLLOW = ("closed", "moved_from", "never_opened")


def listed_cases():
    listing = subprocess.run(
        [os.environ["TARSA_TESTS"], "--gtest_list_tests",
         "--gtest_filter=EveryOperation/HollowCardTest.*"],
        capture_output=True, text=True, check=True).stdout
    # "  EveryOperationGivesMinusSixAndTouchesNothing/closed_read  # GetParam() = ..."
    return re.findall(r"^\s+\w+/(\w+)", listing, re.M)


def test_every_operation_of_the_header_has_its_row_for_each_hollow_card():
    _, cpp = public_surface.parse_public_headers(SOURCE / "library" / "Tarsa300")
    operations = cpp.scope("tarsa300").records["Card"].method_names(operations_only=True)
    cases = set()
    for case in listed_cases():
        how = next(h for h in HOLLOW if case.startswith(h + "_"))
        cases.add((how, case[len(how) + 1:]))
    for how in HOLLOW:
        assert {name for h, name in cases if h == how} == operations - NOT_OPERATIONS, how
