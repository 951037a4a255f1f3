#!/usr/bin/python3
"""The Python module's repair of a 256 x 256 frame beside the photutils route.

    PYTHONPATH=build/python bench/python_repair.py [build/pixelsalvager-sim] [--repeat N]

Simulates a 256 x 256 channel-1 frame with five saturated stars, then times, on the
same frame and stars:

  - pixelsalvager.repair(): the whole run (star selection, fits, acceptance tests,
    replacement, photometry, products);
  - the photutils route a Python user would write: for each saturated star of the
    star list, a cut-out of 51 x 51 pixels, its saturated core (the pixels within 4
    pixels of the star, and any blank) masked, the sky taken as the median of an
    annulus, photutils' FittableImageModel of the oversampled PSF fitted for position
    and flux to the unmasked pixels with astropy's Levenberg-Marquardt fitter, and the
    masked core replaced by the fitted model.

Prints the time of each (best of N runs), and each saturated star's flux from both
routes beside the simulator's truth. The photutils route does less (no star
selection, no tests of the fit, no photometry, no products); its time is a floor for
what the same work costs in Python.
"""

import os
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np
from astropy.io import fits
from astropy.table import Table

import pixelsalvager

CUTOUT_HALF = 25        # 51 x 51 pixels: the repair's own cut-out (30", 25 pixels)
CORE_RADIUS_PX = 4.0    # masked core: beyond the saturated pixels of a K = 5 star
SKY_INNER_PX, SKY_OUTER_PX = 18.0, 25.0  # sky annulus beyond the wings the fit uses
OVERSAMPLING = 5        # the simulator's PSF files


def photutils_route(data, stars_xy, psf):
    """Fits and repairs each star; returns the repaired image and the fitted fluxes."""
    from astropy.modeling.fitting import LevMarLSQFitter
    from photutils.psf import FittableImageModel

    image = np.array(data, dtype=np.float64)
    model = FittableImageModel(psf, oversampling=OVERSAMPLING, normalize=True)
    fitter = LevMarLSQFitter()
    fluxes = []
    ny, nx = image.shape
    for x, y in stars_xy:  # 1-based pixel positions of the star list
        xc, yc = int(round(x)) - 1, int(round(y)) - 1
        x0, x1 = max(xc - CUTOUT_HALF, 0), min(xc + CUTOUT_HALF + 1, nx)
        y0, y1 = max(yc - CUTOUT_HALF, 0), min(yc + CUTOUT_HALF + 1, ny)
        cut = image[y0:y1, x0:x1]
        yy, xx = np.mgrid[y0:y1, x0:x1].astype(np.float64)
        r = np.hypot(xx - (x - 1), yy - (y - 1))
        sky = np.nanmedian(cut[(r >= SKY_INNER_PX) & (r <= SKY_OUTER_PX)])
        good = (r > CORE_RADIUS_PX) & (r < SKY_INNER_PX) & np.isfinite(cut)
        m = model.copy()
        m.x_0, m.y_0 = x - 1, y - 1
        # A start below the truth: the saturated core holds less light than it got.
        m.flux = max(float(np.nansum(cut[r < SKY_INNER_PX] - sky)), 1.0)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            fit = fitter(m, xx[good], yy[good], cut[good] - sky)
        core = r <= CORE_RADIUS_PX
        cut[core] = fit(xx[core], yy[core]) + sky
        # photutils 1.6 normalises the oversampled array to a unit sum: sampled at the
        # image's pixels the model holds flux / oversampling^2.
        fluxes.append(float(fit.flux.value) / OVERSAMPLING**2)
    return image.astype(np.float32), fluxes


def best_of(repeat, function):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        value = function()
        times.append(time.perf_counter() - start)
    return min(times), value


def main():
    sim = next((a for a in sys.argv[1:] if not a.startswith("--") and not a.isdigit()),
               os.path.join(os.path.dirname(__file__), "..", "build", "pixelsalvager-sim"))
    repeat = int(sys.argv[sys.argv.index("--repeat") + 1]) if "--repeat" in sys.argv else 3
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sim, "--size", "256", "--saturated", "5", "--seed", "7", folder],
                       check=True, capture_output=True)
        hdu = fits.open(os.path.join(folder, "SIM_0000_bcd.fits"))[0]
        data, header = hdu.data, hdu.header
        unc = fits.getdata(os.path.join(folder, "SIM_0000_bunc.fits"))
        stars = Table.read(os.path.join(folder, "SIM_0000_2mass.tbl"), format="ascii.ipac")
        psf = fits.getdata(os.path.join(folder, "sim_psf_ch1.fits")).astype(np.float64)
        truth = Table.read(os.path.join(folder, "SIM_0000_truth.tbl"), format="ascii.ipac")

        module_time, result = best_of(
            repeat, lambda: pixelsalvager.repair(data, header, stars, psf, uncertainty=unc))
        repaired = result.stars[result.stars["outcome"] == "repaired"]
        stars_xy = [(float(s["x"]), float(s["y"])) for s in repaired]
        photutils_time, (_, fluxes) = best_of(repeat, lambda: photutils_route(data, stars_xy, psf))

    print(f"256 x 256 frame, {len(repaired)} saturated stars repaired by the module "
          f"(best of {repeat} runs)")
    print(f"  pixelsalvager.repair()       {module_time * 1e3:8.1f} ms  (whole run)")
    print(f"  photutils PSF fit + replace  {photutils_time * 1e3:8.1f} ms  "
          f"(the same stars, fit and core only)")
    print("  star      x       y     truth mJy  module mJy  photutils mJy")
    for s, flux in zip(repaired, fluxes):
        d = np.hypot(truth["x"] - s["x"], truth["y"] - s["y"])
        t = truth[int(np.argmin(d))]
        # The module's flux is the 6" aperture's (truth: ap_mjy); photutils' the PSF's
        # total, in image units times the pixel's solid angle (truth: flux_mjy).
        pixel_sr = abs(header["CD1_1"] * header["CD2_2"] - header["CD1_2"] * header["CD2_1"]) * \
            (np.pi / 180) ** 2
        flux_mjy = flux * pixel_sr * 1e9
        print(f"  {s['star']:4d} {s['x']:7.2f} {s['y']:7.2f}  {t['ap_mjy']:8.1f} ap "
              f"{s['rectified_flux']:9.1f}   {t['flux_mjy']:8.1f} total {flux_mjy:9.1f}")


if __name__ == "__main__":
    main()
