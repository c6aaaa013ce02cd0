"""A user's script against the installed package, run by installed_package.sh under the
installed tarsa-sim with the demo bench: finds the card, checks and loads the station
list, exchanges process I/O and catches a failure by name."""

import sys

import tarsa300

stations = sys.argv[1]
cards = tarsa300.find_cards()
print("cards:", [c.pci_address for c in cards if c.usable])
report = tarsa300.check_station_list(stations)
print("findings:", len(report.findings), "stations:", [s.station for s in report.stations])
with tarsa300.Card.open(bring_up=True) as card:
    card.load_station_list(stations)
    card.set_output_word(4, 0, 0x0102)
    print(f"station 1 input 0: 0x{card.input_word(1, 0):04X}, "
          f"station 4 output 0: 0x{card.output_word(4, 0):04X}")
    try:
        card.input_word(16, 0)
    except tarsa300.Error as error:
        print("caught:", error.name, error.code)
print("closed")
