"""Holds the card open until standard input ends, as another program on the machine
would: a writer (brought up; it reads station 1's first two input words) or a
read-only open. Prints "holding ADDRESS [WORDS]" once it holds the card."""

import sys

import tarsa300

read_only = sys.argv[1] == "read-only"
try:
    card = tarsa300.Card.open(read_only=read_only, bring_up=not read_only)
except tarsa300.Error as error:
    print(f"refused {error.code}: {error}", flush=True)
    sys.exit(1)
with card:
    words = [] if read_only else card.input_words(1, 0, 2)
    print("holding", card.pci_address, *(f"0x{w:04X}" for w in words), flush=True)
    sys.stdin.read()
