"""The module's repair against the command line's on the same simulated inputs.

"Identical" is exact throughout: the module runs the same core, so every pixel and
every figure must be equal bit for bit (NaN where the command line has NaN).
"""

import os
import threading

import numpy as np
import pytest
from astropy.io import fits
from astropy.table import Table

import pixelsalvager
from conftest import run_cli


def cli_products(sim, out, unc=True, frame=None):
    """The command line's named-form run of `sim` into `out`: its products read back."""
    frame = frame or sim.frame
    arguments = [frame, "--stars", sim.stars, "--set", f"psf_dir={sim.folder}/", "--out", out,
                 "--record", os.path.join(out, "record.ecsv")]
    if unc:
        arguments += ["--unc", sim.unc]
    status, console, errors = run_cli(arguments)
    assert status == 0, errors
    stem = os.path.basename(frame)[: -len(".fits")]
    image = fits.getdata(os.path.join(out, f"{stem}_SatFixed.fits"))
    unc_path = os.path.join(out, stem.replace("_bcd", "_bunc") + "_SatFixed.fits")
    uncertainty = fits.getdata(unc_path) if unc else None
    record = Table.read(os.path.join(out, "record.ecsv"), format="ascii.ecsv")
    with open(os.path.join(out, f"{stem}.modpix.tbl")) as f:
        rows = [line.split() for line in f if not line.startswith(("\\", "|"))]
    return image, uncertainty, record, rows, errors


def module_repair(sim, data=None, unc=True, paths=False, **settings):
    """The module's repair of `sim`: stars and PSF as a Table and an array, or by path."""
    hdu = fits.open(sim.frame)[0]
    stars = sim.stars if paths else Table.read(sim.stars, format="ascii.ipac")
    psf = sim.psf if paths else fits.getdata(sim.psf)
    return pixelsalvager.repair(hdu.data if data is None else data, hdu.header, stars, psf,
                                uncertainty=fits.getdata(sim.unc) if unc else None, **settings)


def assert_same_pixels(actual, expected):
    assert actual.dtype.kind == "f" and actual.dtype.itemsize == 4
    assert actual.shape == expected.shape
    # Bit for bit, NaN blanks included (compared in the machine's byte order: FITS
    # data read back are big-endian).
    np.testing.assert_array_equal(actual.astype("=f4").view(np.uint32),
                                  expected.astype("=f4").view(np.uint32))


def assert_same_record(actual, expected):
    assert actual.colnames == expected.colnames
    assert len(actual) == len(expected)
    for name in expected.colnames:
        a, e = actual[name], expected[name]
        assert a.unit == e.unit, name
        assert a.description == e.description, name
        assert a.dtype == e.dtype, name
        assert np.array_equal(np.ma.getmaskarray(a), np.ma.getmaskarray(e)), name
        keep = ~np.ma.getmaskarray(e)
        assert np.array_equal(np.asarray(a)[keep], np.asarray(e)[keep]), name


@pytest.mark.parametrize("paths", [False, True], ids=["table_and_array", "paths"])
def test_same_as_the_command_line(sim, tmp_path, paths):
    result = module_repair(sim, paths=paths)
    image, uncertainty, record, rows, errors = cli_products(sim, str(tmp_path))
    assert (record["outcome"] == "repaired").sum() >= 1, "the frame must have a repaired star"
    assert_same_pixels(result.image, image)
    assert_same_pixels(result.uncertainty, uncertainty)
    assert result.image.dtype == np.float32 and result.image.flags.c_contiguous
    assert_same_record(result.stars, record)
    # The modified-pixel table's rows, in its order, with the values its text rounds.
    assert [(int(r[0]), int(r[1])) for r in rows] == list(zip(result.modified["x"],
                                                             result.modified["y"]))
    before = fits.getdata(sim.frame)
    for r, row in zip(rows, result.modified):
        assert row["before"] == before[row["y"] - 1, row["x"] - 1]
        assert row["after"] == image[row["y"] - 1, row["x"] - 1]
        assert float(r[3]) == pytest.approx(row["after"], rel=1e-5)  # the text's 6 digits
    assert result.cautions == [line for line in errors.splitlines() if line]


def test_products_written_are_the_command_lines(sim, tmp_path):
    result = module_repair(sim)
    written = result.write(str(tmp_path / "module"))
    cli_products(sim, str(tmp_path / "cli"))
    assert written
    for path in written:
        name = os.path.basename(path)
        if name.endswith(".fits"):
            # The headers name the run's own file names; the data are the products'.
            assert_same_pixels(fits.getdata(path), fits.getdata(tmp_path / "cli" / name.replace(
                "frame", os.path.basename(sim.frame)[: -len("_bcd.fits")])))
    hdul = result.to_hdulist()
    assert_same_pixels(hdul[0].data, result.image)
    assert hdul[0].header["CHNLNUM"] == fits.getheader(sim.frame)["CHNLNUM"]
    assert_same_pixels(result.to_hdulist(uncertainty=True)[0].data, result.uncertainty)


@pytest.mark.parametrize("dtype", [">f4", "<f4", ">f8", "<f8", "<i4"])
def test_any_dtype_and_byte_order(sim, dtype):
    data = fits.getdata(sim.frame)  # big-endian float32, as FITS stores it
    given = data.astype(dtype) if dtype != "<i4" else np.rint(data).astype(dtype)
    kept = given.copy()
    result = module_repair(sim, data=given)
    expected = module_repair(sim, data=given.astype(np.float32))
    assert_same_pixels(result.image, expected.image)
    np.testing.assert_array_equal(given, kept)  # never changed in place
    assert given.dtype == np.dtype(dtype)


def test_nan_blanks(sim, tmp_path):
    data = fits.getdata(sim.frame).astype(np.float32)
    data[10:14, 20:30] = np.nan  # a blank stretch, as a bad column of the array
    data[60, 60] = np.nan
    frame = str(tmp_path / "blank_bcd.fits")
    fits.PrimaryHDU(data, fits.getheader(sim.frame)).writeto(frame)
    os.symlink(sim.unc, str(tmp_path / "blank_bunc.fits"))
    result = module_repair(sim, data=data)
    image, _, record, _, _ = cli_products(sim, str(tmp_path / "out"), frame=frame)
    assert_same_pixels(result.image, image)
    assert_same_record(result.stars, record)
    assert np.isnan(result.image[60, 60])


def test_masked_pixels_and_a_dict_header_are_read_as_blanks_and_keywords(sim):
    data = fits.getdata(sim.frame).astype(np.float32)
    hdu = fits.open(sim.frame)[0]
    blanked = data.copy()
    blanked[60, 55:65] = np.nan
    expected = module_repair(sim, data=blanked)
    mask = np.isnan(blanked)
    header = {k: v for k, v in hdu.header.items() if k not in ("COMMENT", "HISTORY", "")}
    result = pixelsalvager.repair(np.ma.masked_array(data, mask=mask), header, sim.stars, sim.psf,
                                  uncertainty=fits.getdata(sim.unc))
    assert_same_pixels(result.image, expected.image)
    assert_same_record(result.stars, expected.stars)


def test_no_uncertainty(sim, tmp_path):
    result = module_repair(sim, unc=False)
    # The frame alone in its folder: beside it, the command line would find its
    # uncertainty image by name.
    alone = tmp_path / "alone"
    alone.mkdir()
    frame = str(alone / "frame_bcd.fits")
    os.symlink(sim.frame, frame)
    image, _, record, _, errors = cli_products(sim, str(tmp_path / "out"), unc=False, frame=frame)
    assert result.uncertainty is None
    assert_same_pixels(result.image, image)
    assert_same_record(result.stars, record)
    # The command line looks for the frame's uncertainty image by name and says it
    # found none; the module was told there is none.
    assert errors.strip() == "** caution: uncertainty image %s/frame_bunc.fits does not exist" % alone
    assert result.cautions == []
    with pytest.raises(ValueError, match="no uncertainty"):
        result.to_hdulist(uncertainty=True)


def test_settings_by_name_and_file(sim, tmp_path, monkeypatch):
    tight = module_repair(sim, ratio_limit=1.01)
    config = tmp_path / "tight.cfg"
    config.write_text("# a tight ratio limit\nratio_limit = 1.01\naperture_radius = 5\n")
    from_file = module_repair(sim, settings=str(config), aperture_radius=6.0)
    assert_same_pixels(from_file.image, tight.image)
    assert_same_record(from_file.stars, tight.stars)
    # The parameter file's settings apply too (its frame and star list are not used).
    lines = open(sim.param).read().splitlines()
    lines[9] = "24.0"    # cutout radius, arcsec
    lines[19] = "null"   # no colour correction: the module takes the corrected frame
    param = tmp_path / "sim.param"
    param.write_text("\n".join(lines) + "\n")
    assert_same_pixels(module_repair(sim, settings=str(param)).image,
                       module_repair(sim, cutout_radius=24.0, verbose=True).image)
    with pytest.raises(ValueError, match="colorcorr_dir"):
        module_repair(sim, settings=sim.param)


def test_repair_files_is_the_command_line(sim, tmp_path, monkeypatch):
    # The parameter file's names are read from the current folder, as the command line reads them.
    monkeypatch.chdir(sim.folder)
    result = pixelsalvager.repair_files(sim.param, out=str(tmp_path / "py"))
    status, _, errors = run_cli([sim.param, "--out", str(tmp_path / "cli")], cwd=sim.folder)
    assert status == 0, errors
    image = fits.getdata(tmp_path / "cli" / "SIM_0000_bcd_SatFixed.fits")
    assert_same_pixels(result.image, image)
    for name in ("SIM_0000_bcd_SatFixed.fits", "SIM_0000_bunc_SatFixed.fits"):
        assert_same_pixels(fits.getdata(tmp_path / "py" / name), fits.getdata(tmp_path / "cli" / name))


BAD_INPUTS = [
    # (what, arguments changed, exception, text in the message)
    ("unknown setting", dict(aperture_radiu=5), TypeError, "did you mean 'aperture_radius'"),
    ("setting out of range", dict(cutout_radius=-3), ValueError, "cut-out radius"),
    ("setting not a number", dict(ratio_limit="high"), ValueError, "ratio_limit"),
    ("3-D frame", dict(data=np.zeros((2, 8, 8))), ValueError, "2-D"),
    ("frame of text", dict(data=np.array([["a"]])), TypeError, "real numbers"),
    ("uncertainty of another shape", dict(uncertainty=np.zeros((5, 5))), ValueError, "shape"),
    ("star table without k_m", dict(stars=Table({"ra": [1.0], "dec": [2.0], "j_m": [3.0]})),
     ValueError, "no column k_m"),
    ("missing PSF file", dict(psf="no_such_psf.fits"), ValueError, "no_such_psf.fits"),
    ("header of the wrong kind", dict(header=42), TypeError, "header"),
]


@pytest.mark.parametrize("what,changed,exception,text", BAD_INPUTS, ids=[c[0] for c in BAD_INPUTS])
def test_bad_input_raises(sim, what, changed, exception, text):
    hdu = fits.open(sim.frame)[0]
    arguments = dict(data=hdu.data, header=hdu.header,
                     stars=Table.read(sim.stars, format="ascii.ipac"), psf=fits.getdata(sim.psf),
                     uncertainty=fits.getdata(sim.unc))
    settings = {k: v for k, v in changed.items() if k not in arguments}
    arguments.update({k: v for k, v in changed.items() if k in arguments})
    with pytest.raises(exception, match=text):
        pixelsalvager.repair(**arguments, **settings)


def test_bad_setting_message_is_the_command_lines(sim, tmp_path):
    status, _, errors = run_cli([sim.frame, "--stars", sim.stars, "--set", "cutout_radius=-3",
                                 "--out", str(tmp_path)])
    assert status == 1
    with pytest.raises(ValueError) as raised:
        module_repair(sim, cutout_radius=-3)
    assert str(raised.value) == errors.strip()


def test_header_without_channel(sim):
    header = fits.getheader(sim.frame)
    del header["CHNLNUM"]
    header["INSTRUME"] = "IRAC"
    with pytest.raises(ValueError):
        pixelsalvager.repair(fits.getdata(sim.frame), header, sim.stars, sim.psf)


def test_two_threads_give_two_sequential_runs(sim):
    # Two different repairs (the second with blanks and other radii), so that any
    # state the two shared would show in one of them.
    blanked = fits.getdata(sim.frame).astype(np.float32)
    blanked[30:40, 50:52] = np.nan
    jobs = [dict(), dict(data=blanked, aperture_radius=5.0, cutout_radius=24.0)]
    sequential = [module_repair(sim, **job) for job in jobs]
    assert not np.array_equal(sequential[0].image, sequential[1].image, equal_nan=True)
    parallel = [None, None]

    def work(k):
        parallel[k] = module_repair(sim, **jobs[k])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for s, p in zip(sequential, parallel):
        assert_same_pixels(p.image, s.image)
        assert_same_pixels(p.uncertainty, s.uncertainty)
        assert_same_record(p.stars, s.stars)
        assert p.products.keys() == s.products.keys()
