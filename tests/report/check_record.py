#!/usr/bin/python3
"""The per-star record read back with astropy, on simulated frames.

Usage: check_record.py PIXELSALVAGER PIXELSALVAGER_SIM

Runs the repair with --record on simulated frames chosen to reach the loop's
rejections that a simulated frame can produce (saturated stars crowded together:
masked cores and failed fits; stars drawn broader than the PSF files: the residual
test; a tight ratio limit: the flux test), then checks the table as astropy reads it
against the console of the same run and the run's other products. A run with the
options must also leave every other product byte for byte as a run without them.
"""

import filecmp
import math
import os
import re
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from astropy.table import Table

PIXELSALVAGER, SIM = sys.argv[1], sys.argv[2]
# The products carry the run's date: pinned so that runs compare byte for byte.
os.environ["SOURCE_DATE_EPOCH"] = "1800000000"

COLUMNS = [
    ("star", None, "int32"), ("ra", "deg", "float64"), ("dec", "deg", "float64"),
    ("x", "pix", "float32"), ("y", "pix", "float32"), ("jmag", "mag", "float32"),
    ("kmag", "mag", "float32"), ("outcome", None, "str"), ("reason", None, "str"),
    ("saturated", None, "bool"), ("fit_x", "pix", "float32"), ("fit_y", "pix", "float32"),
    ("fit_ra", "deg", "float64"), ("fit_dec", "deg", "float64"), ("fit_scale", None, "float32"), ("fsig", None, "float32"), ("hsig", None, "float32"),
    ("core_radius", "pix", "float32"), ("profile_radius", "pix", "float32"),
    ("replace_radius", "pix", "float32"), ("raw_flux", "mJy", "float32"),
    ("raw_flux_err", "mJy", "float32"), ("model_flux", "mJy", "float32"),
    ("model_flux_err", "mJy", "float32"), ("rectified_flux", "mJy", "float32"),
    ("rectified_flux_err", "mJy", "float32"), ("Pratio", None, "float32"),
    ("Fratio", None, "float32"), ("pixels_modified", None, "int32"),
    ("peak_before", "MJy / sr", "float32"), ("peak_after", "MJy / sr", "float32"),
    ("source_name", None, "str"), ("core_flux_corrected", "mJy", "float32"),
    ("core_flux_uncorrected", "mJy", "float32"), ("rectified_flux_err_total", "mJy", "float32"),
]
REASONS = {"edge", "masked_core", "no_peak", "masked_centre", "no_fit", "residual", "offset",
           "spread", "flux_ratio"}
# The figures each kind of star has: a star rejected before its peak search has only
# the catalogue's; one rejected before or by a failed fit has its peak and saturation;
# one the acceptance tests turned down has its fit; one past them has its photometry;
# a repaired star has everything.
CATALOGUE = ["ra", "dec", "jmag", "kmag"]
PEAK = ["saturated", "peak_before"]
FIT = ["fit_x", "fit_y", "fit_ra", "fit_dec", "fit_scale", "fsig", "hsig", "core_radius", "profile_radius"]
PHOT = ["replace_radius", "raw_flux", "model_flux", "rectified_flux", "Pratio", "Fratio",
        "rectified_flux_err_total"]
DONE = ["peak_after", "source_name"]
PRESENT = {
    "masked_core": CATALOGUE, "edge": CATALOGUE, "no_peak": CATALOGUE,
    "masked_centre": CATALOGUE + PEAK, "no_fit": CATALOGUE + PEAK,
    "residual": CATALOGUE + PEAK + FIT, "offset": CATALOGUE + PEAK + FIT,
    "spread": CATALOGUE + PEAK + FIT, "flux_ratio": CATALOGUE + PEAK + FIT + PHOT,
    None: CATALOGUE + PEAK + FIT + PHOT + DONE,
}
# The console's rejection lines (verbose mode) and the record's word for each.
CONSOLE_REASONS = [
    ("bad/masked pixels near core", "masked_core"),
    ("masked pixels near star center", "masked_centre"),
    ("reject -- bad fit", "no_fit"),
    ("REJECT (fsig, hsig, threshold)", "residual"),
    ("crazy position offsets", "offset"),
    ("REJECT (Pratio,Fratio)", "flux_ratio"),
]
NEW_PRODUCTS = {"stars.ecsv", "report.html"}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)


def simulate(directory, options):
    sim = run([SIM] + options + ["."], directory)
    assert sim.returncode == 0, sim.stderr


def set_param_line(directory, number, text):
    path = os.path.join(directory, "SIM_0000.param")
    with open(path) as f:
        lines = f.read().split("\n")
    lines[number - 1] = text
    with open(path, "w") as f:
        f.write("\n".join(lines))


def console_blocks(out):
    """The console's lines of each star, in loop order: (x, y, K, block text)."""
    blocks = []
    for part in out.split(" X,Y location:")[1:]:
        head = part.split("\n", 1)[0]
        m = re.match(r"\s*(\S+)\s+(\S+)\s+Kmag =\s+(\S+)", head)
        blocks.append((float(m.group(1)), float(m.group(2)), float(m.group(3)), part))
    return blocks


def data_lines(path):
    with open(path) as f:
        return [l for l in f if l.strip() and l[0] not in "|\\"]


def check_record(name, directory, out, ratio_limit):
    label = name + ": "
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the table must read without a single warning
        t = Table.read(os.path.join(directory, "stars.ecsv"), format="ascii.ecsv")

    check(t.colnames == [c[0] for c in COLUMNS], label + "columns " + str(t.colnames))
    for col, unit, dtype in COLUMNS:
        c = t[col]
        check((c.unit is None) if unit is None else (c.unit == unit),
              label + f"{col}: unit {c.unit}")
        kind = c.dtype.kind
        ok = kind == "U" if dtype == "str" else c.dtype == np.dtype(dtype)
        check(ok, label + f"{col}: dtype {c.dtype}")

    # One row per star of the loop, in the loop's order, as the console told them.
    blocks = console_blocks(out)
    check(len(t) == len(blocks), label + f"{len(t)} rows, {len(blocks)} stars on the console")
    for row, (x, y, k, text) in zip(t, blocks):
        where = label + f"star {row['star']}: "
        check(abs(row["x"] - x) <= 0.051 and abs(row["y"] - y) <= 0.051,
              where + f"position {row['x']} {row['y']} against the console's {x} {y}")
        check(abs(row["kmag"] - k) <= 0.0006, where + f"K {row['kmag']} against {k}")
        rejected = "reject" in text.lower()
        check(row["outcome"] == ("rejected" if rejected else "repaired"),
              where + "outcome " + row["outcome"])
        for phrase, word in CONSOLE_REASONS:
            if phrase in text:
                check(row["reason"] == word, where + f"reason {row['reason']}, console {phrase}")

    # Masked where a figure was never reached, and only there.
    for row in t:
        reason = None if row["outcome"] == "repaired" else row["reason"]
        check(reason is None or reason in REASONS, label + f"unknown reason {reason}")
        check((reason is None) == bool(np.ma.is_masked(row["reason"])),
              label + f"star {row['star']}: reason masked only for a repaired star")
        present = PRESENT.get(reason, [])
        for col in [c[0] for c in COLUMNS if c[0] not in ("star", "x", "y", "outcome", "reason",
                                                          "pixels_modified") and
                    not c[0].endswith("_err")]:
            check(np.ma.is_masked(row[col]) != (col in present),
                  label + f"star {row['star']} ({reason}): {col} = {row[col]}")
        if reason is not None:
            check(row["pixels_modified"] == 0, label + "a rejected star changed pixels")
        if reason == "flux_ratio":
            check(row["Pratio"] > ratio_limit or row["Fratio"] > ratio_limit,
                  label + f"flux_ratio star {row['star']} within the limit")

    # The counts against the run's other products.
    repaired = t[t["outcome"] == "repaired"]
    check(t.meta["loop_stars"] == len(t), label + "meta loop_stars")
    check(t.meta["repaired"] == len(repaired), label + "meta repaired")
    check(t.meta["rejected"] == len(t) - len(repaired), label + "meta rejected")
    modpix = data_lines(os.path.join(directory, "SIM_0000_bcd.modpix.tbl"))
    check(int(np.sum(t["pixels_modified"])) == len(modpix),
          label + f"pixels_modified sum {np.sum(t['pixels_modified'])}, modpix rows {len(modpix)}")
    check(t.meta["pixels_modified"] == len(modpix), label + "meta pixels_modified")
    summary = data_lines(os.path.join(directory, "Pixelsalvager.meta.tbl"))[-1].split()
    check(int(summary[0]) == len(repaired) and int(summary[1]) == len(modpix),
          label + f"run summary {summary[:2]}")
    for row in repaired:
        check(os.path.exists(os.path.join(directory, row["source_name"] + ".tbl")),
              label + f"no table for {row['source_name']}")

    # The header: frame, program, version, date and the parameter values.
    check(t.meta["frame"] == "SIM_0000_bcd.fits", label + "meta frame")
    check(t.meta["program"] == "pixelsalvager", label + "meta program")
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", t.meta["date"]) is not None,
          label + "meta date " + str(t.meta["date"]))
    check(re.match(r"\d+\.\d+\.\d+ \(", t.meta["version"]) is not None, label + "meta version")
    check(math.isclose(t.meta["parameters"]["ratio_limit"], ratio_limit, rel_tol=1e-6),
          label + "meta ratio_limit")
    check(t.meta["parameters"]["bcd_file"] == "SIM_0000_bcd.fits", label + "meta bcd_file")
    return {str(r) for r in t["reason"] if not np.ma.is_masked(r)}


def same_products(plain_dir, extra_dir):
    """Every file of the plain run is in the other run's directory, byte for byte."""
    plain = set(os.listdir(plain_dir))
    extra = set(os.listdir(extra_dir))
    check(extra - plain == NEW_PRODUCTS,
          f"the options added {sorted(extra - plain)}, not only {sorted(NEW_PRODUCTS)}")
    for name in sorted(plain):
        if name in ("console.txt",):
            continue
        check(filecmp.cmp(os.path.join(plain_dir, name), os.path.join(extra_dir, name),
                          shallow=False), f"{name} differs with the options")


# Frames and the parameter lines changed for them: (name, simulator options, {line: text}).
SCENARIOS = [
    ("crowded saturated stars", ["--seed", "2", "--saturated", "40", "--size", "192"], {}),
    ("broad stars", ["--seed", "1", "--psf-radial", "2", "--psf-mismatch", "1.5"], {}),
    ("tight ratio limit", ["--seed", "1"], {13: "0.01  largest accepted peak and flux ratio"}),
]

seen = set()
with tempfile.TemporaryDirectory(prefix="pixelsalvager-record-") as top:
    for n, (name, options, param_lines) in enumerate(SCENARIOS):
        directory = os.path.join(top, f"s{n}")
        plain_dir = os.path.join(top, f"s{n}-plain")
        for d in (directory, plain_dir):
            os.mkdir(d)
            simulate(d, options)
            for line, text in param_lines.items():
                set_param_line(d, line, text)
        ratio_limit = float(param_lines.get(13, "1.2").split()[0])
        result = run([PIXELSALVAGER, "SIM_0000.param", "--record", "stars.ecsv", "--report",
                      "report.html"], directory)
        check(result.returncode == 0, name + ": status " + str(result.returncode) + result.stderr)
        seen |= check_record(name, directory, result.stdout, ratio_limit)
        plain = run([PIXELSALVAGER, "SIM_0000.param"], plain_dir)
        check(plain.returncode == 0, name + ": plain run status " + str(plain.returncode))
        check(plain.stdout == result.stdout, name + ": the console differs with the options")
        same_products(plain_dir, directory)

for word in ("masked_core", "no_fit", "residual", "flux_ratio"):
    check(word in seen, f"no star rejected for {word} (seen: {sorted(seen)})")

for f in failures:
    print("FAILED:", f)
print(f"{len(failures)} failures; reasons seen: {sorted(seen)}")
sys.exit(1 if failures else 0)
