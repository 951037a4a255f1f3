#!/usr/bin/python3
"""The quick-look report opened in a real browser (headless Chromium).

Usage: check_report.py PIXELSALVAGER PIXELSALVAGER_SIM SCREENSHOT.png

Runs the repair with --record and --report on a simulated frame whose saturated stars
crowd each other (so the page holds repaired stars, stars rejected before their
cut-out and stars whose fit failed), loads the page in Chromium and reads back the
page as the browser built it: the page's own script counts the pictures that decoded
(a picture that did not has no natural width), and every star of the record must have
its row. Every repaired star has its radial-profile plot (inline SVG), and in its
repaired picture the pixels its cut-out had no data for (a neighbour's masked disc)
are drawn in the no-data colour, as in the picture before, not black. A screenshot of the page is kept at SCREENSHOT.png for a person to look at.
"""

import base64
import os
import re
import struct
import shutil
import subprocess
import sys
import tempfile
import zlib
from html.parser import HTMLParser

from astropy.table import Table

PIXELSALVAGER, SIM, SCREENSHOT = sys.argv[1], sys.argv[2], sys.argv[3]
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
# Flags of a browser run in a container by a test: no sandbox (no user namespaces
# there), no GPU; the virtual time budget lets the load event and its script run
# before the page is dumped.
BROWSER_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                 "--virtual-time-budget=10000"]

failures = []
# The report's colour of a pixel without data (png_image.h: kNoDataRgb), ochre.
NO_DATA = (150, 120, 40)


def check(condition, message):
    if not condition:
        failures.append(message)


class PageReader(HTMLParser):
    """The star rows, the pictures and the status line of the dumped page."""

    def __init__(self):
        super().__init__()
        self.rows = []       # (star, outcome)
        self.images = []     # src of every <img>
        self.status = None   # attributes of the status line
        self.external = []   # any reference to another resource
        self.pictures = {}   # alt text -> src
        self.profiles = []   # data-star of every radial-profile plot
        self.in_profile_title = False
        self.profile_titles = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and "star-row" in a.get("class", ""):
            self.rows.append((int(a["data-star"]), a["data-outcome"]))
        if tag == "img":
            self.images.append(a.get("src", ""))
            self.pictures[a.get("alt", "")] = a.get("src", "")
        if tag == "svg" and "profile" in a.get("class", ""):
            self.profiles.append(int(a["data-star"]))
        if tag == "text" and a.get("class") == "title":
            self.in_profile_title = True
        if a.get("id") == "status":
            self.status = a
        for key in ("src", "href"):
            if key in a and not a[key].startswith("data:"):
                self.external.append(a[key])
        if tag == "link":
            self.external.append(str(a))

    def handle_data(self, data):
        if self.in_profile_title:
            self.profile_titles.append(data)
            self.in_profile_title = False


def png_pixels(uri):
    """The RGB rows of an 8-bit RGB PNG data URI (the report's only kind)."""
    data = base64.b64decode(uri.split(",", 1)[1])
    at, idat, width, height = 8, b"", 0, 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 2, "not 8-bit RGB"
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 3] if x >= 3 else 0
            b, c = prev[x], prev[x - 3] if x >= 3 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, 3)])
        prev = line
    return rows


assert CHROMIUM, "chromium is not installed (scripts/setup installs it)"
with tempfile.TemporaryDirectory(prefix="pixelsalvager-report-") as d:
    sim = subprocess.run([SIM, "--seed", "2", "--saturated", "40", "--size", "192", "."], cwd=d,
                         capture_output=True, text=True, timeout=600)
    assert sim.returncode == 0, sim.stderr
    run = subprocess.run([PIXELSALVAGER, "SIM_0000.param", "--record", "stars.ecsv", "--report",
                          "report.html"], cwd=d, capture_output=True, text=True, timeout=600)
    check(run.returncode == 0, f"status {run.returncode}: {run.stderr}")
    record = Table.read(os.path.join(d, "stars.ecsv"), format="ascii.ecsv")

    page = os.path.join(d, "report.html")
    with open(page) as f:
        source = f.read()
    check(not re.search(r"""(src|href)\s*=\s*["'](?!data:)""", source),
          "the page refers to a file or address")

    dump = subprocess.run([CHROMIUM] + BROWSER_FLAGS + ["--dump-dom", "file://" + page],
                          capture_output=True, text=True, timeout=300)
    check(dump.returncode == 0, f"chromium --dump-dom status {dump.returncode}")
    reader = PageReader()
    reader.feed(dump.stdout)

    # Every picture decoded, by the page's own count.
    check(reader.status is not None, "no status line in the dumped page")
    if reader.status is not None:
        n_images = int(reader.status.get("data-images", -1))
        n_decoded = int(reader.status.get("data-decoded", -1))
        check(n_images == len(reader.images), f"the script saw {n_images} of "
              f"{len(reader.images)} pictures (did it run?)")
        check(n_decoded == n_images and n_images > 2, f"{n_decoded} of {n_images} decoded")
    check(all(s.startswith("data:image/png;base64,") for s in reader.images),
          "a picture that is not an embedded PNG")
    check(not reader.external, f"external references {reader.external[:3]}")

    # A row for every star of the record, in its order, with its outcome.
    expected = [(int(r["star"]), str(r["outcome"])) for r in record]
    check(reader.rows == expected, f"rows {reader.rows[:5]}... against {expected[:5]}...")
    # Two thumbnails, and per star the pictures it reached: a cut-out from a star that
    # was cut out, a model and residual from a fitted one, a repair from an accepted one.
    wanted = 2
    for r in record:
        reason = None if r["outcome"] == "repaired" else str(r["reason"])
        if reason in (None, "flux_ratio"):
            wanted += 4
        elif reason in ("residual", "offset", "spread"):
            wanted += 3
        elif reason in ("masked_centre", "no_fit"):
            wanted += 1
    check(len(reader.images) == wanted, f"{len(reader.images)} pictures, {wanted} expected")

    # One radial-profile plot per repaired star, titled so, and none for the others.
    repaired = [int(r["star"]) for r in record if r["outcome"] == "repaired"]
    check(repaired and reader.profiles == repaired,
          f"profile plots for stars {reader.profiles}, repaired {repaired}")
    check(reader.profile_titles == ["radial profile"] * len(repaired),
          f"plot titles {reader.profile_titles[:3]}")

    # The repaired pictures draw the masked pixels (neighbours' discs) in the no-data
    # colour, as the residual does, never black: a neighbour bright in the cut-out
    # before must not turn into a black hole, erased, in the repaired one.
    masked, erased = 0, 0
    for star in repaired:
        before = png_pixels(reader.pictures[f"star {star} before"])
        after = png_pixels(reader.pictures[f"star {star} repaired"])
        for row_b, row_a in zip(before, after):
            for pb, pa in zip(row_b, row_a):
                if pb != NO_DATA and min(pb) > 60:
                    masked += pa == NO_DATA
                    erased += max(pa) <= 10
    check(masked > 0, "no masked pixel drawn in the no-data colour in a repaired picture")
    check(erased == 0, f"{erased} bright pixels drawn black in the repaired pictures")

    shot = subprocess.run([CHROMIUM] + BROWSER_FLAGS + ["--window-size=1400,2000",
                                                        "--screenshot=" + SCREENSHOT,
                                                        "file://" + page],
                          capture_output=True, text=True, timeout=300)
    check(shot.returncode == 0 and os.path.getsize(SCREENSHOT) > 10000,
          f"no screenshot ({shot.returncode})")

for f in failures:
    print("FAILED:", f)
print(f"{len(failures)} failures; screenshot: {SCREENSHOT}")
sys.exit(1 if failures else 0)
