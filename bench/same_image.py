#!/usr/bin/python3
"""Tells whether two FITS images are the same apart from their provenance.

Usage: same_image.py OLD.fits NEW.fits

The repair program ends every image's header with HISTORY cards telling the program,
its version, the date and the parameters of the run. Two runs that should make the same
image (two builds, or a single run and the batch's run of the same frame) may differ
there and nowhere else: this compares the header cards before that closing run of
HISTORY cards, and the data (every byte after the header), exactly. Exit status 0 when
they agree, 1 (naming the first difference) when they do not.
"""

import sys

CARD = 80
BLOCK = 2880


def split(path):
    """The header cards without the closing HISTORY cards, and the bytes after the header."""
    with open(path, "rb") as f:
        raw = f.read()
    cards = []
    for start in range(0, len(raw), CARD):
        card = raw[start:start + CARD]
        if card[:8] == b"END     ":
            end = (start + CARD + BLOCK - 1) // BLOCK * BLOCK
            break
        cards.append(card)
    else:
        sys.exit(f"{path}: no END card: not a FITS file")
    while cards and cards[-1][:8] == b"HISTORY ":
        cards.pop()
    return cards, raw[end:]


def main():
    old_cards, old_data = split(sys.argv[1])
    new_cards, new_data = split(sys.argv[2])
    for k, (old, new) in enumerate(zip(old_cards, new_cards)):
        if old != new:
            sys.exit(f"header card {k + 1}: {old.decode(errors='replace').rstrip()!r} "
                     f"vs {new.decode(errors='replace').rstrip()!r}")
    if len(old_cards) != len(new_cards):
        sys.exit(f"{len(old_cards)} vs {len(new_cards)} header cards before the provenance")
    if old_data != new_data:
        sys.exit("the data differ")


main()
