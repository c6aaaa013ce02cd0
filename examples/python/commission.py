#!/usr/bin/env python3
"""Commissioning a Tarsa bus: check a station list, bring the bus up, load the list and
show every station's inputs in a table.

    commission.py STATIONS.ini [--pci-address 0000:03:00.0]

Against the simulated card (the demo bench and its station list):

    tarsa-sim run --profile demo -- python3 commission.py demo-stations.ini
"""

import argparse
import sys

import tarsa300


def check(path):
    """The list's findings, before the card is touched; False when one is an error."""
    report = tarsa300.check_station_list(path)
    for finding in report.findings:
        where = f"line {finding.line}" if finding.line else "file"
        print(f"{path}: {where}: {finding.severity.name.lower()}: {finding.text}")
    return all(f.severity != tarsa300.Severity.ERROR for f in report.findings)


def input_table(card, report):
    print(f"{'station':>7}  {'type':<12} {'in':>3} {'out':>3}  {'status':<11} inputs")
    for listed in report.stations:
        # Input bytes come in words, at most the four process words 0..3.
        words = min(4, (listed.input_length + 1) // 2)
        status = card.station_status(listed.station)
        state = "answering" if not status & 0x02 else "silent"
        values = card.input_words(listed.station, 0, words) if words else []
        print(f"{listed.station:>7}  {listed.type_name:<12} {listed.input_length:>3} "
              f"{listed.output_length:>3}  {state:<11} {' '.join(f'0x{v:04X}' for v in values)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("stations", help="the station list file")
    parser.add_argument("--pci-address", help="the card's PCI address (default: the first)")
    args = parser.parse_args()

    cards = tarsa300.find_cards()
    for info in cards:
        state = "usable" if info.usable else f"not usable: {info.reason}"
        print(f"card {info.pci_address} (device 0x{info.device_id:04x}): {state}")
    if not check(args.stations):
        print("the station list has errors: nothing done")
        return 1
    try:
        with tarsa300.Card.open(args.pci_address) as card:
            present = [s for s in range(16) if card.station_present(s)]
            print(f"bus up on {card.pci_address}: stations {present} answer")
            report = card.load_station_list(args.stations)
            print(f"station list loaded: {len(report.stations)} station(s) configured")
            input_table(card, report)
    except tarsa300.Error as error:
        print(f"failed: {error.name}: {error}", file=sys.stderr)
        return 1
    print("commissioning done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
