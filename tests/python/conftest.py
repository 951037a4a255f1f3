"""Fixtures of the Python module's tests: simulated frames and the command line's run.

CTest runs these with PYTHONPATH at the build's module and the programs' paths in
PIXELSALVAGER_BIN and PIXELSALVAGER_SIM_BIN.
"""

import os
import subprocess

import pytest

PIXELSALVAGER = os.environ.get("PIXELSALVAGER_BIN", "pixelsalvager")
SIM = os.environ.get("PIXELSALVAGER_SIM_BIN", "pixelsalvager-sim")


class SimFrame:
    """A simulated frame set in `folder`: frame, uncertainty, star list, PSFs."""

    def __init__(self, folder, name):
        self.folder = folder
        self.frame = os.path.join(folder, f"{name}_bcd.fits")
        self.unc = os.path.join(folder, f"{name}_bunc.fits")
        self.stars = os.path.join(folder, f"{name}_2mass.tbl")
        self.param = os.path.join(folder, f"{name}.param")
        self.psf = os.path.join(folder, "sim_psf_ch1.fits")


def simulate(folder, *options, name="SIM_0000"):
    """Runs pixelsalvager-sim; 128 x 128 pixels keep each run within a tenth of a second."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run([SIM, "--size", "128", "--name", name, *options, folder], check=True,
                   capture_output=True)
    return SimFrame(folder, name)


def run_cli(arguments, cwd=None):
    """The command line's run: (exit status, standard output, standard error)."""
    done = subprocess.run([PIXELSALVAGER, *arguments], cwd=cwd, capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture(scope="module")
def sim(tmp_path_factory):
    """One frame with two saturated stars and a marginal one, channel 1."""
    return simulate(str(tmp_path_factory.mktemp("sim")), "--saturated", "2", "--seed", "3")
