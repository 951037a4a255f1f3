#!/usr/bin/python3
"""The PSF calibration in the per-star record (astropy) and in the report (Chromium).

Usage: check_calibration.py PIXELSALVAGER PIXELSALVAGER_SIM SCREENSHOT.png

Runs the repair with --psf-calibration, --record and --report on a simulated frame
whose stars have heavier wings than the PSF file and which holds enough calibration
stars, and on one that holds too few. Checks, as astropy reads them, the record's
calibration block against the curve the run wrote and its console, and each star's
two core fluxes; the table of calibration stars a measuring run writes; and, as
Chromium builds the page, the report's calibration section and its plot. A screenshot
of the calibrated page is kept at SCREENSHOT.png for a person to look at.
"""

import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import warnings
from html.parser import HTMLParser

import numpy as np
from astropy.table import Table

PIXELSALVAGER, SIM, SCREENSHOT = sys.argv[1], sys.argv[2], sys.argv[3]
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
BROWSER_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                 "--virtual-time-budget=10000"]
RING_KEYS = ["r_inner", "r_outer", "r_mean", "c", "c_error", "n_stars", "measured"]

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)


def read(path):
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # every table must read without a single warning
        return Table.read(path, format="ascii.ecsv")


def calibrated_frame(d):
    sim = run([SIM, "--seed", "1", "--size", "512", "--stars", "1600", "--psf-radial", "1", "."],
              d)
    assert sim.returncode == 0, sim.stderr
    result = run([PIXELSALVAGER, "SIM_0000.param", "--psf-calibration", "--record", "stars.ecsv",
                  "--report", "report.html"], d)
    check(result.returncode == 0, f"calibrated run: status {result.returncode} {result.stderr}")
    m = re.search(r"PSF calibration: (\d+) calibration stars \(of (\d+) chosen\)", result.stdout)
    check(m is not None, "calibrated run: no calibration line on the console")
    if m is None:
        return
    n_stars, chosen = int(m.group(1)), int(m.group(2))

    t = read(os.path.join(d, "stars.ecsv"))
    for col in ("core_flux_corrected", "core_flux_uncorrected"):
        check(t[col].unit == "mJy" and t[col].dtype == np.float32, f"{col}: {t[col].unit} "
              f"{t[col].dtype}")
    cal = t.meta["psf_calibration"]
    check(cal["applied"] is True, f"applied {cal['applied']}")
    check(cal["source"] == "frame", f"source {cal['source']}")
    check(cal["calibration_stars"] == n_stars and cal["chosen_stars"] == chosen,
          f"stars {cal['calibration_stars']} of {cal['chosen_stars']}, console {n_stars} of "
          f"{chosen}")
    check(cal["min_stars"] == 8 and "reason" not in cal, "min_stars or a reason")
    # The curve in the header is the one the run wrote. That table keeps six significant
    # digits: half a unit of the sixth is at most 5e-6 of the value (a leading 1).
    curve = read(os.path.join(d, "SIM_0000_bcd.psfcal.ecsv"))
    rings = cal["rings"]
    check(len(rings) == len(curve), f"{len(rings)} rings, the curve has {len(curve)}")
    for ring, row in zip(rings, curve):
        check(sorted(ring) == sorted(RING_KEYS), f"ring keys {sorted(ring)}")
        for key in RING_KEYS:
            a, b = ring[key], row[key]
            same = (bool(a) == bool(b)) if key == "measured" else math.isclose(
                a, float(b), rel_tol=5.1e-6, abs_tol=1e-9)
            check(same, f"ring {row['r_inner']}: {key} {a} in the record, {b} in the curve")
        check(isinstance(ring["c"], float), "c is not read as a float")
    check(math.isclose(cal["core_factor"], curve.meta["core_factor"], rel_tol=5.1e-6),
          "core_factor")

    # Each repaired star has both core fluxes; the stars' heavier wings make the
    # corrected core fainter than the uncorrected one for every star (the same fit
    # scale, a model with less of its light in the core). Other stars have neither.
    repaired = t[t["outcome"] == "repaired"]
    check(len(repaired) >= 3, f"{len(repaired)} stars repaired")
    for row in t:
        masked = [np.ma.is_masked(row[c]) for c in ("core_flux_corrected",
                                                     "core_flux_uncorrected")]
        if row["outcome"] == "repaired":
            check(not any(masked), f"star {row['star']}: a core flux masked")
            if not any(masked):
                check(0 < row["core_flux_corrected"] < row["core_flux_uncorrected"],
                      f"star {row['star']}: core {row['core_flux_corrected']} corrected, "
                      f"{row['core_flux_uncorrected']} uncorrected")
        else:
            check(all(masked), f"star {row['star']}: core fluxes of a star not repaired")

    # The measuring run's table of calibration stars, as astropy reads it: a row per
    # star and ring, the header's rings and count.
    measure = run([PIXELSALVAGER, "SIM_0000.param", "--psf-calibration-stars", "s.ecsv"], d)
    check(measure.returncode == 0, f"measuring run: status {measure.returncode}")
    s = read(os.path.join(d, "s.ecsv"))
    edges = s.meta["ring_edges"]
    # The table also holds the saturated stars measured on their wings (wings_only);
    # the console counts the calibration stars whose level could be measured.
    measured = s.meta["stars"]
    calibration = len(set(s["star"][~s["wings_only"]]))
    check(calibration >= n_stars and s.meta["chosen"] == chosen and s.meta["band"] == 1,
          f"table meta {measured} ({calibration} calibration stars) {s.meta['chosen']} "
          f"{s.meta['band']}")
    check(len(s) == measured * (len(edges) - 1), f"{len(s)} rows for {measured} stars")
    check(len(set(s["star"])) == measured, "stars not distinct")
    check(list(s["r_inner"][:len(edges) - 1]) == edges[:-1], "rings not the header's")
    check(s["data"].dtype == np.float64 and s["r_inner"].unit == "pix", "column types")
    return len(t), len(repaired), [str(r["outcome"]) for r in t], t


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.section = None
        self.images = 0
        self.status = None
        self.in_figs = None
        self.core_rows = set()
        self.current = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "section" and a.get("id") == "psf-calibration":
            self.section = a
        if tag == "img":
            self.images += 1
        if a.get("id") == "status":
            self.status = a
        if tag == "tr" and "star-row" in a.get("class", ""):
            self.current = int(a["data-star"])

    def handle_data(self, data):
        if data == "core flux corrected, uncorrected" and self.current is not None:
            self.core_rows.add(self.current)


def check_page(path, table):
    dump = run([CHROMIUM] + BROWSER_FLAGS + ["--dump-dom", "file://" + path], "/")
    check(dump.returncode == 0, f"chromium status {dump.returncode}")
    page = Page()
    page.feed(dump.stdout)
    cal = table.meta["psf_calibration"]
    check(page.section is not None, "no calibration section")
    if page.section is not None:
        check(page.section.get("data-applied") == "true" and
              int(page.section.get("data-stars")) == cal["calibration_stars"] and
              int(page.section.get("data-rings")) == len(cal["rings"]),
              f"section {page.section}")
    check(page.status is not None and page.status.get("data-decoded") ==
          page.status.get("data-images") and int(page.status.get("data-images")) == page.images,
          f"pictures {page.status}")
    repaired = {int(r["star"]) for r in table if r["outcome"] == "repaired"}
    check(page.core_rows == repaired, f"core fluxes in rows {sorted(page.core_rows)}, repaired "
          f"{sorted(repaired)}")
    shot = run([CHROMIUM] + BROWSER_FLAGS + ["--window-size=1400,1600", "--screenshot=" +
                                             SCREENSHOT, "file://" + path], "/")
    check(shot.returncode == 0 and os.path.getsize(SCREENSHOT) > 10000, "no screenshot")


def too_few_frame(d):
    sim = run([SIM, "--seed", "5", "--stars", "30", "--psf-radial", "1", "."], d)
    assert sim.returncode == 0, sim.stderr
    result = run([PIXELSALVAGER, "SIM_0000.param", "--psf-calibration", "--record", "stars.ecsv",
                  "--report", "report.html"], d)
    check(result.returncode == 0, f"too-few run: status {result.returncode}")
    t = read(os.path.join(d, "stars.ecsv"))
    cal = t.meta["psf_calibration"]
    check(cal["applied"] is False, "too few: applied")
    check(cal["reason"].startswith("too few calibration stars: ") and
          cal["reason"].endswith(", at least 8 needed"), f"reason {cal['reason']}")
    check("rings" not in cal, "too few: a curve in the header")
    check(all(np.ma.is_masked(r["core_flux_corrected"]) and
              np.ma.is_masked(r["core_flux_uncorrected"]) for r in t), "too few: a core flux")
    with open(os.path.join(d, "report.html")) as f:
        html = f.read()
    check('data-applied="false"' in html and "No correction applied: too few calibration stars"
          in html, "too few: the report's section")
    check("core flux" not in html, "too few: core fluxes on the page")


assert CHROMIUM, "chromium is not installed (scripts/setup installs it)"
with tempfile.TemporaryDirectory(prefix="pixelsalvager-calibration-") as top:
    a = os.path.join(top, "a")
    os.mkdir(a)
    found = calibrated_frame(a)
    if found:
        check_page(os.path.join(a, "report.html"), found[3])
    b = os.path.join(top, "b")
    os.mkdir(b)
    too_few_frame(b)

for f in failures:
    print("FAILED:", f)
print(f"{len(failures)} failures; screenshot: {SCREENSHOT}")
sys.exit(1 if failures else 0)
