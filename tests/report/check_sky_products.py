#!/usr/bin/python3
"""The products as astropy reads them: blank pixels, residual cut-outs, fit_ra/fit_dec.

Usage: check_sky_products.py PIXELSALVAGER PIXELSALVAGER_SIM

Runs the repair in verbose mode with --record on simulated frames whose headers carry
SIP distortion (the simulator's default: up to 1.3-2.2 pixels at the corners), with a CD
matrix and with CDELT/CROTA2, and with blank patches and blank star cores, then checks:

- the repaired image and uncertainty image hold NaN for blank input pixels and no
  negative infinity; with --blank-value -inf the same pixels hold -inf and every other
  byte of every product is the same;
- each residual cut-out (*.res.fits) maps its corner pixels, through astropy.wcs, to the
  sky positions of the same pixels of the frame; its centre lies on the star; its BUNIT
  is dimensionless; the pixels the fit did not measure are NaN;
- fit_ra and fit_dec of the record are astropy.wcs's sky position of (fit_x, fit_y)
  (1-based pixels) on the frame's full header, to 0.01 arcsec;
- every image (repaired image, uncertainty image, residual cut-outs) carries the run's
  provenance as HISTORY cards of printable ASCII, at most 72 characters each: the
  program, the date SOURCE_DATE_EPOCH pins, every parameter by name, the counts the
  record gives; joined where a card ends in a continuation mark they are the record's
  meta["history"] line for line.
"""

import filecmp
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from astropy import units as u
from astropy.io import fits
from astropy.table import Table
from astropy.wcs import FITSFixedWarning, WCS

PIXELSALVAGER, SIM = sys.argv[1], sys.argv[2]

# Pinned so that the runs compared byte for byte carry the same date: 2027-01-15T08:00:00Z.
os.environ["SOURCE_DATE_EPOCH"] = "1800000000"
PINNED_DATE = "2027-01-15T08:00:00Z"
# The entries by name, in the order every product lists them.
PARAMETER_NAMES = [
    "frame", "user_table", "verbose", "aperture_radius", "sky_inner_radius", "sky_width",
    "other_aperture_radius", "other_sky_inner_radius", "other_sky_width", "cutout_radius",
    "fit_min_snr", "fit_spare", "replace_radius_factor", "ratio_limit", "spare_value", "stars",
    "kmag_limit", "sat_kmag", "color_ref", "psf_dir", "colorcorr_dir", "psf_scale",
    "psf_file_ch1", "psf_file_ch2", "psf_file_ch3", "psf_file_ch4", "other_psf_scale",
    "other_psf_file", "fit_sig_threshold", "blank_value"]

# The record's sky positions against astropy's: 0.01" asked for; both evaluate the
# same SIP polynomials and TAN projection in double precision, so they agree to
# micro-arcseconds and any real difference (a pixel convention off by one is 1.2",
# a missing SIP term up to 2") is far above it.
SKY_TOLERANCE_ARCSEC = 0.01
# A cut-out pixel and the same frame pixel: the same header arithmetic on the same
# pixel, so the same position to rounding (1e-9 arcsec); 1e-4" leaves room for the
# reference pixel written with 17 digits.
CORNER_TOLERANCE_ARCSEC = 1e-4
# The cut-out is centred on the star's peak pixel; the fit moves the centre by at most
# a few pixels (larger offsets reject the star): 3 pixels of 1.22".
CENTRE_TOLERANCE_PIXELS = 3.0

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)


def frame_wcs(path):
    with warnings.catch_warnings():
        # astropy notes the header's informal forms (CROTA2 beside CDELT, a blank
        # RADESYS...) as it reads them; the check is of the numbers.
        warnings.simplefilter("ignore", FITSFixedWarning)
        with fits.open(path) as hdul:
            return WCS(hdul[0].header), hdul[0].header.copy(), hdul[0].data.copy()


def separation_arcsec(ra1, dec1, ra2, dec2):
    """Angle between two sky positions (degrees in), arcseconds; haversine form."""
    ra1, dec1, ra2, dec2 = map(np.radians, (ra1, dec1, ra2, dec2))
    h = np.sin((dec2 - dec1) / 2) ** 2 + np.cos(dec1) * np.cos(dec2) * np.sin(
        (ra2 - ra1) / 2) ** 2
    return np.degrees(2 * np.arcsin(np.sqrt(h))) * 3600.0


def check_blank_pixels(name, directory, inf_directory):
    label = name + ": "
    bcd = fits.getdata(os.path.join(directory, "SIM_0000_bcd.fits"))
    blank_in = ~np.isfinite(bcd) | (bcd <= -999)
    check(blank_in.sum() > 0, label + "the frame has no blank pixels to check")
    for product in ("SIM_0000_bcd_SatFixed.fits", "SIM_0000_bunc_SatFixed.fits"):
        nan_run = fits.getdata(os.path.join(directory, product))
        inf_run = fits.getdata(os.path.join(inf_directory, product))
        check(not np.any(np.isneginf(nan_run)), label + f"{product}: -inf left")
        # The blanks: NaN in one run, -inf in the other, and only they differ.
        blanks = np.isnan(nan_run)
        check(np.array_equal(blanks, np.isneginf(inf_run)),
              label + f"{product}: NaN pixels of the default run are not the -inf pixels "
              "of --blank-value -inf")
        check(np.array_equal(nan_run[~blanks], inf_run[~blanks]),
              label + f"{product}: a pixel that is not blank differs between the runs")
        if product == "SIM_0000_bcd_SatFixed.fits":
            # Every blank input pixel is blank in the product unless a repaired core
            # covered it (the blank cores are repaired).
            modpix = np.zeros(bcd.shape, dtype=bool)
            with open(os.path.join(directory, "SIM_0000_bcd.modpix.tbl")) as f:
                for line in f:
                    if line[0] in "|\\":
                        continue
                    i, j = int(line[:6]), int(line[6:12])
                    modpix[j - 1, i - 1] = True
            check(np.array_equal(blanks, blank_in & ~modpix),
                  label + f"blank product pixels {blanks.sum()}, blank input pixels not "
                  f"repaired {(blank_in & ~modpix).sum()}")
            check(np.isfinite(np.nanmean(nan_run)), label + "nanmean of the repaired image")
    # Every other product is the same byte for byte; the residual cut-outs too where the
    # fit measured everything, else they differ in their unmeasured pixels and comment.
    for product in sorted(os.listdir(directory)):
        if product.endswith("_SatFixed.fits") or product in ("stdout", "stars.ecsv"):
            continue
        if product.endswith(".res.fits"):
            continue
        check(filecmp.cmp(os.path.join(directory, product),
                          os.path.join(inf_directory, product), shallow=False),
              label + f"{product} differs with --blank-value -inf")


def check_residuals(name, directory, record):
    label = name + ": "
    frame, _, _ = frame_wcs(os.path.join(directory, "SIM_0000_bcd.fits"))
    repaired = record[record["outcome"] == "repaired"]
    check(len(repaired) > 0, label + "no repaired star")
    for row in repaired:
        path = os.path.join(directory, row["source_name"] + ".res.fits")
        where = label + os.path.basename(path) + ": "
        cut, header, data = frame_wcs(path)
        ny, nx = data.shape
        # Where the cut-out lies on the frame, from its own header: cut-out pixel =
        # frame pixel + LTV.
        dx, dy = -header["LTV1"], -header["LTV2"]
        corners = np.array([[1, 1], [nx, 1], [1, ny], [nx, ny]], dtype=float)
        on_cut = cut.all_pix2world(corners, 1)
        on_frame = frame.all_pix2world(corners + [dx, dy], 1)
        sep = separation_arcsec(on_cut[:, 0], on_cut[:, 1], on_frame[:, 0], on_frame[:, 1])
        check(np.all(sep < CORNER_TOLERANCE_ARCSEC),
              where + f"corners {sep} arcsec from the frame's same pixels")
        # The cut-out's centre lies on the star: independent of LTV, from the record.
        centre = cut.all_pix2world([[(nx + 1) / 2, (ny + 1) / 2]], 1)[0]
        off = separation_arcsec(centre[0], centre[1], row["fit_ra"], row["fit_dec"])
        check(off < CENTRE_TOLERANCE_PIXELS * 1.22,
              where + f"centre {off:.2f} arcsec from the fitted centre")
        check(abs((nx + 1) / 2 + dx - row["fit_x"]) <= CENTRE_TOLERANCE_PIXELS and
              abs((ny + 1) / 2 + dy - row["fit_y"]) <= CENTRE_TOLERANCE_PIXELS,
              where + f"LTV places the centre at {(nx + 1) / 2 + dx}, {(ny + 1) / 2 + dy}, "
              f"the fit at {row['fit_x']}, {row['fit_y']}")
        check(header["BUNIT"] == "" and u.Unit(header["BUNIT"]) == u.dimensionless_unscaled,
              where + f"BUNIT '{header['BUNIT']}'")
        # Unmeasured pixels are NaN, measured ones finite ratios near 1 on the wings.
        check(np.isnan(data).sum() > 0, where + "no unmeasured (NaN) pixel")
        check(np.all(np.isnan(data) | np.isfinite(data)), where + "infinite pixels")
        check(np.nanmin(data) > -50, where + f"a marker value is left: {np.nanmin(data)}")
        check("did not measure are NaN" in str(header.get("COMMENT", "")),
              where + "no COMMENT on the NaN pixels")


def check_fit_sky(name, directory, record):
    label = name + ": "
    frame, header, _ = frame_wcs(os.path.join(directory, "SIM_0000_bcd.fits"))
    check(frame.sip is not None or "SIP" not in header["CTYPE1"],
          label + "astropy read no SIP from a SIP header")
    fitted = record[~record["fit_x"].mask] if hasattr(record["fit_x"], "mask") else record
    check(len(fitted) > 0, label + "no fitted star")
    for row in fitted:
        check(not np.ma.is_masked(row["fit_ra"]), label + f"star {row['star']}: no fit_ra")
        if np.ma.is_masked(row["fit_ra"]):
            continue
        # float32 fit_x as the record holds it, taken exactly into double.
        ra, dec = frame.all_pix2world([[float(row["fit_x"]), float(row["fit_y"])]], 1)[0]
        sep = separation_arcsec(ra, dec, row["fit_ra"], row["fit_dec"])
        check(sep < SKY_TOLERANCE_ARCSEC,
              label + f"star {row['star']}: fit_ra/fit_dec {sep:.5f} arcsec from astropy.wcs")


def history_lines(cards):
    """The lines of HISTORY cards: a card ending in a lone backslash goes on in the next."""
    lines, pending = [], ""
    for card in cards:
        text = str(card)
        # A backslash of the text is written doubled, any other escape starts one: an odd
        # run of backslashes at the end is the continuation mark.
        trailing = len(text) - len(text.rstrip("\\"))
        if trailing % 2 == 1:
            pending += text[:-1]
        else:
            lines.append(pending + text)
            pending = ""
    return lines


def check_history(name, directory, record):
    label = name + ": "
    images = ["SIM_0000_bcd_SatFixed.fits", "SIM_0000_bunc_SatFixed.fits"]
    images += [row["source_name"] + ".res.fits" for row in record
               if row["outcome"] == "repaired"]
    expected = list(record.meta["history"])
    check(expected[0].startswith("pixelsalvager "), label + f"first line {expected[0]!r}")
    check(expected[1] == "date = " + PINNED_DATE, label + f"date line {expected[1]!r}")
    names = [line.split(" = ")[0] for line in expected[2:-2]]
    check(names == PARAMETER_NAMES, label + f"parameters {names}")
    check(expected[-2] == f"stars_repaired = {record.meta['repaired']}",
          label + f"{expected[-2]!r}, the record repaired {record.meta['repaired']}")
    check(expected[-1] == f"pixels_modified = {record.meta['pixels_modified']}",
          label + f"{expected[-1]!r}, the record modified {record.meta['pixels_modified']}")
    for image in images:
        cards = list(fits.getheader(os.path.join(directory, image))["HISTORY"])
        for card in cards:
            check(len(card) <= 72 and all(32 <= ord(c) < 127 for c in card),
                  label + f"{image}: card {card!r} is not 72 printable ASCII characters")
        # The frame's own HISTORY cards (the simulator's) come first, copied.
        lines = history_lines(cards)
        ours = lines[-len(expected):]
        check(ours == expected, label + f"{image}: HISTORY {ours} is not the record's {expected}")


def run_frame(name, sim_options):
    with tempfile.TemporaryDirectory() as top:
        base = os.path.join(top, "nan")
        os.mkdir(base)
        sim = run([SIM] + sim_options + ["."], base)
        assert sim.returncode == 0, sim.stderr
        inf = os.path.join(top, "inf")
        subprocess.run(["cp", "-r", base, inf], check=True)
        for directory, options in ((base, []), (inf, ["--blank-value", "-inf"])):
            r = run([PIXELSALVAGER, "SIM_0000.param", "--record", "stars.ecsv"] + options,
                    directory)
            check(r.returncode == 0, f"{name} {options}: status {r.returncode}: {r.stderr}")
            with open(os.path.join(directory, "stdout"), "w") as f:
                f.write(r.stdout)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            record = Table.read(os.path.join(base, "stars.ecsv"), format="ascii.ecsv")
        check(record["fit_ra"].unit == u.deg and record["fit_ra"].dtype == np.float64,
              name + ": fit_ra unit or type")
        check_blank_pixels(name, base, inf)
        check_residuals(name, base, record)
        check_fit_sky(name, base, record)
        check_history(name, base, record)


FRAMES = [
    ("SIP with a CD matrix, blank patches and cores",
     ["--seed", "9", "--saturated", "5", "--nan-patches", "--nan-cores"]),
    ("SIP with CDELT/CROTA2", ["--seed", "3", "--saturated", "4", "--cdelt", "--nan-patches"]),
    ("a star at the edge", ["--seed", "12", "--saturated", "3", "--edge-star", "--nan-patches"]),
]

for frame_name, frame_options in FRAMES:
    run_frame(frame_name, frame_options)

for failure in failures:
    print("FAIL:", failure)
print(f"{len(FRAMES)} frames checked, {len(failures)} failures")
sys.exit(1 if failures else 0)
