"""Repair saturated stars in Spitzer IRAC frames from numpy arrays and astropy objects.

The module runs the same C++ core as the command-line program ``pixelsalvager``
and gives the same results, pixel for pixel and figure for figure::

    from astropy.io import fits
    from astropy.table import Table
    import pixelsalvager

    frame = fits.open("SIM_0000_bcd.fits")[0]
    result = pixelsalvager.repair(frame.data, frame.header,
                                  Table.read("SIM_0000_2mass.tbl", format="ascii.ipac"),
                                  fits.getdata("sim_psf_ch1.fits"))
    result.image           # the repaired frame, float32
    result.stars           # one row per star the repair looked at

Functions
---------
repair
    Repair one frame given as arrays and tables.
repair_files
    Run the command line's repair of a parameter file or keyword file.
settings
    The settings by name with their IRAC defaults.
"""

import os
import shutil
import tempfile

import numpy as np

from . import _convert, _core

__all__ = ["repair", "repair_files", "settings", "RepairResult", "__version__"]
__version__ = _core.__version__


def settings():
    """The settings by name, with their defaults for IRAC frames.

    Returns
    -------
    dict
        ``name -> (default, unit, meaning)``, in the order of the parameter file.
        A default of ``""`` means the setting has none and must be given (only
        ``frame`` and ``stars``, which `repair` takes as arguments).
    """
    return {name: (default, unit, meaning)
            for name, _line, default, unit, meaning in _core.named_parameters()}


class RepairResult:
    """What a repair gives back.

    Attributes
    ----------
    image : numpy.ndarray
        The repaired frame (float32, a new array).
    uncertainty : numpy.ndarray or None
        The repaired uncertainty image (float32), or None when the repair had none.
    stars : astropy.table.Table
        One row per star the star loop looked at, in loop order: the columns, units
        and descriptions of the command line's per-star record (``--record``);
        figures a star never reached are masked.
    modified : astropy.table.Table
        One row per modified pixel, in the order of the command line's
        modified-pixel table: ``x``, ``y`` (1-based column and row) and the values
        ``before`` and ``after`` (float32, exact, not rounded as in the table's text).
    cautions : list of str
        The lines about optional inputs the run went on without (standard error of
        the command line).
    products : dict
        File name -> content (bytes) of every product the command line writes for
        the same run; `write` writes them. Made when first asked for: the
        command line's run of the same inputs writes them.
    """

    def __init__(self, image, uncertainty, stars, modified, cautions, products):
        self.image = image
        self.uncertainty = uncertainty
        self.stars = stars
        self.modified = modified
        self.cautions = cautions
        # A dict, or a function that makes the products and returns (console, products).
        self._products = products
        self._console = None

    def _made(self):
        if callable(self._products):
            self._console, self._products = self._products()
        return self._console, self._products

    @property
    def products(self):
        return self._made()[1]

    @property
    def console(self):
        """What the command line prints on standard output for the same run."""
        return self._made()[0]

    def __repr__(self):
        repaired = int(np.sum(self.stars["outcome"] == "repaired")) if len(self.stars) else 0
        return (f"<RepairResult: {self.image.shape[1]} x {self.image.shape[0]} frame, "
                f"{repaired} of {len(self.stars)} stars repaired, "
                f"{len(self.modified)} pixels modified>")

    def _image_names(self):
        """The product names of the repaired frame and uncertainty image (or None)."""
        images = sorted(n for n in self.products if n.endswith("_SatFixed.fits"))
        frame = next((n for n in images if "_bunc" not in n), None)
        others = [n for n in images if n != frame]
        return frame, (others[0] if others and self.uncertainty is not None else None)

    def to_hdulist(self, uncertainty=False):
        """The repaired image (or uncertainty image) as the command line writes it.

        Parameters
        ----------
        uncertainty : bool, optional
            False (the default): the repaired frame; True: the repaired uncertainty
            image.

        Returns
        -------
        astropy.io.fits.HDUList
            The product file's HDUs: the frame's header with the card the repair
            adds, and the repaired pixels.

        Raises
        ------
        ValueError
            When ``uncertainty=True`` and the repair had no uncertainty image.
        """
        import io

        from astropy.io import fits

        name = self._image_names()[1 if uncertainty else 0]
        if name is None:
            raise ValueError("the repair had no uncertainty image")
        hdul = fits.open(io.BytesIO(self.products[name]))
        hdul.readall()
        return hdul

    def write(self, out_dir):
        """Writes every product of the command line's run into the folder `out_dir`.

        The files are the same, byte for byte, as ``pixelsalvager ... --out
        out_dir`` writes for the same inputs (the run summary row, which holds the
        time of the run, aside). Each file is written under a temporary name and
        renamed once complete.

        Returns
        -------
        list of str
            The paths written.
        """
        os.makedirs(out_dir, exist_ok=True)
        written = []
        for name, content in self.products.items():
            path = os.path.join(out_dir, name)
            part = path + ".part"
            with open(part, "wb") as f:
                f.write(content)
            os.replace(part, path)
            written.append(path)
        return written


# The frame's and the uncertainty image's names in the run's folder: the products'
# names follow from them (frame_bcd.fits -> frame_bcd_SatFixed.fits).
_FRAME = "frame_bcd.fits"
_UNCERTAINTY = "frame_bunc.fits"
_PSF = "psf.fits"
_STARS = "stars.ecsv"
_RECORD = "stars_record.ecsv"


def _write_psf(psf, folder):
    """The PSF as a file name in `folder` (written there unless it is a path)."""
    if _convert.is_path(psf):
        return os.path.abspath(os.fspath(psf))
    pixels, cards = _psf_arrays(psf)
    path = os.path.join(folder, _PSF)
    _write_image(path, pixels, cards or None)
    return path


def _write_image(path, data, header):
    from astropy.io import fits

    h = fits.Header()
    if header is not None:
        cards = _convert.header_cards(header)
        h = fits.Header.fromstring("".join(cards))
    # The data's own shape and type replace whatever the header said of them.
    for key in ("SIMPLE", "XTENSION", "BITPIX", "NAXIS", "NAXIS1", "NAXIS2", "EXTEND",
                "BSCALE", "BZERO", "BLANK", "PCOUNT", "GCOUNT"):
        h.remove(key, ignore_missing=True, remove_all=True)
    fits.PrimaryHDU(data=data, header=h).writeto(path, overwrite=True, output_verify="silentfix")


def _write_stars(stars, folder):
    """The star list as arguments of the command line (--stars FILE [--columns MAP])."""
    from astropy.table import MaskedColumn, Table

    if _convert.is_path(stars):
        return ["--stars", os.path.abspath(os.fspath(stars))]
    if not isinstance(stars, Table):
        raise TypeError(f"stars must be an astropy Table or a path, not {type(stars).__name__}")
    columns = _convert.star_columns(stars)
    # A value the survey did not measure is an empty (masked) field, as ECSV writes it.
    table = Table([MaskedColumn(columns[n], mask=np.isnan(columns[n]))
                   for n in ("ra", "dec", "j_m", "k_m")], names=("ra", "dec", "j_m", "k_m"))
    path = os.path.join(folder, _STARS)
    table.write(path, format="ascii.ecsv", overwrite=True)
    return ["--stars", path]


def _products(folder, skip, local):
    """The files in `folder` but `skip`: name -> content.

    The text tables name the run's files with the temporary folder's path
    ("Modified image == /tmp/.../frame_bcd_SatFixed.fits"); they name them here as a
    run in the products' own folder does.
    """
    products = {}
    for name in sorted(os.listdir(folder)):
        if name in skip:
            continue
        with open(os.path.join(folder, name), "rb") as f:
            content = f.read()
        if name.endswith(".tbl"):
            content = local(content.decode()).encode()
        products[name] = content
    return products


def _read_result(out, local, console, cautions, frame_data, unc_given):
    """The result of a run whose products are in `out`."""
    import io

    from astropy.io import fits
    from astropy.table import Table

    record = os.path.join(out, _RECORD)
    stars = Table.read(record, format="ascii.ecsv")
    products = _products(out, {_RECORD, "Pixelsalvager.meta.tbl"}, local)
    images = sorted(n for n in products if n.endswith("_SatFixed.fits"))
    frame_name = next(n for n in images if "_bunc" not in n) if images else None
    image = fits.getdata(io.BytesIO(products[frame_name])).astype(np.float32) \
        if frame_name else None
    unc_names = [n for n in images if n != frame_name]
    uncertainty = fits.getdata(io.BytesIO(products[unc_names[0]])).astype(np.float32) \
        if unc_given and unc_names else None
    modified = _modified_pixels(products, frame_data, image)
    result = RepairResult(np.ascontiguousarray(image, dtype=np.float32), uncertainty, stars,
                          modified, cautions, products)
    result._console = console
    return result


def _modified_pixels(products, before, after):
    """The modified-pixel table's rows with the exact values before and after."""
    from astropy.table import Table

    table_name = next((n for n in products if n.endswith(".modpix.tbl")), None)
    xs, ys = [], []
    if table_name is not None:
        for line in products[table_name].decode().splitlines():
            if line.startswith(("\\", "|")) or not line.strip():
                continue
            words = line.split()
            xs.append(int(words[0]))
            ys.append(int(words[1]))
    x = np.array(xs, dtype=np.int32)
    y = np.array(ys, dtype=np.int32)
    return _modified_table(x, y, before[y - 1, x - 1] if len(x) else np.zeros(0, np.float32),
                           after[y - 1, x - 1] if len(x) else np.zeros(0, np.float32))


def _modified_table(x, y, before, after):
    from astropy.table import Table

    table = Table([np.asarray(x, dtype=np.int32), np.asarray(y, dtype=np.int32),
                   np.asarray(before, dtype=np.float32), np.asarray(after, dtype=np.float32)],
                  names=("x", "y", "before", "after"))
    table["x"].description = "column of the pixel, 1-based"
    table["y"].description = "row of the pixel, 1-based"
    table["before"].description = "the pixel's value in the frame as given"
    table["after"].description = "the pixel's value in the repaired frame"
    return table


def _local_names(run_dir, out):
    """A function that takes the run's temporary folders' paths out of a text."""
    def local(text):
        return text.replace(out + "/", "").replace(run_dir + "/", "")
    return local


def _run(arguments, run_dir, out):
    """Runs the command line in this process; raises for a run that failed.

    The messages name the inputs by the names they have in the run's temporary
    folder ("frame_bcd.fits"), not by that folder's path.
    """
    local = _local_names(run_dir, out)
    arguments = list(arguments) + ["--out", out, "--record", os.path.join(out, _RECORD)]
    try:
        status, console, errors = _core.run(arguments)
    except ValueError as e:
        raise ValueError(local(str(e))) from None
    except OSError as e:
        raise OSError(local(str(e))) from None
    if status != 0:
        raise OSError(local(errors.strip()) or f"pixelsalvager ended with status {status}")
    return local(console), [local(line) for line in errors.splitlines() if line]


def repair(data, header, stars, psf, uncertainty=None, *, settings=None, **named):
    """Repair the saturated stars of one IRAC frame.

    Parameters
    ----------
    data : array_like
        The frame (BCD), 2-D, in MJy/sr, of any real dtype and byte order (FITS data
        read by astropy are big-endian). Converted once to float32; never changed.
        NaN pixels are blanks, as in a FITS file.
    header : astropy.io.fits.Header or dict
        The frame's header: the repair reads the instrument and channel (INSTRUME,
        CHNLNUM), the exposure (EXPTIME, FLUXCONV, GAIN) and the plate solution
        from it, as the command line reads them from the file.
    stars : astropy.table.Table or path
        The star list with columns ra, dec (degrees), j_m and k_m (magnitudes;
        masked values are bands the survey missed), or the path of a star table
        (2MASS pipe-delimited, IPAC, CSV or ECSV).
    psf : array_like, (array_like, header), astropy HDU or path
        The PSF image of the frame's channel, oversampled by the setting
        ``psf_scale`` (default 5) PSF pixels per image pixel, or its file.
    uncertainty : array_like, optional
        The frame's uncertainty image (same shape as `data`); None for a frame
        without one.
    settings : path, optional
        A parameter file or keyword file ("name = value" lines) whose settings
        apply first; its frame and star list are not used.
    **named
        Settings by name (``aperture_radius=6.0``, ``verbose=True`` ...); see
        `pixelsalvager.settings` for the names and IRAC defaults. They override
        those of `settings`.

    Returns
    -------
    RepairResult
        The repaired image and uncertainty, the per-star table, the modified
        pixels, the cautions and the products.

    Raises
    ------
    TypeError
        An unknown setting (the message names the nearest known one) or an input of
        the wrong kind.
    ValueError
        An input the repair cannot use, with the message the command line prints.
    OSError
        A file given by path that cannot be read.

    Notes
    -----
    The repair runs in memory, through the library's C++ API, and without the
    interpreter's lock: threads can repair frames at the same time. The result is
    that of ``pixelsalvager FRAME --unc UNC --stars STARS ...`` on the same inputs;
    the products (`RepairResult.write`, `RepairResult.to_hdulist`) are made, when
    first asked for, by that run in a temporary folder.
    """
    frame = _convert.as_image(data, "data")
    unc = None
    if uncertainty is not None:
        unc = _convert.as_image(uncertainty, "uncertainty")
        if unc.shape != frame.shape:
            raise ValueError(f"uncertainty has shape {unc.shape}, the frame {frame.shape}")
    cards = _convert.header_cards(header)
    triples = _convert.settings_list("repair", settings, named)
    # The frame and the star list are the arguments: the settings file's are left out.
    triples = [t for t in triples if t[0] not in ("frame", "stars", "user_table")]
    star_columns = _star_arrays(stars)
    psf_pixels, psf_cards = _psf_arrays(psf)
    parts = _core.repair(frame, unc, cards, _FRAME, star_columns["ra"], star_columns["dec"],
                         star_columns["j_m"], star_columns["k_m"], psf_pixels, psf_cards, triples)
    from astropy.table import Table

    record = Table.read(parts["record"], format="ascii.ecsv")
    record.meta.clear()  # the run's header: frame and version, no parameters or date
    modified = _modified_table(parts["x"], parts["y"], parts["before"], parts["after"])

    def products():
        made = _repair_through_command_line(frame, unc, cards, stars, psf, triples)
        return made.console, made.products

    return RepairResult(parts["image"], parts["uncertainty"], record, modified,
                        list(parts["cautions"]), products)


def _star_arrays(stars):
    """The star list's ra, dec, j_m, k_m as float64 arrays (NaN: not measured)."""
    from astropy.table import Table

    if _convert.is_path(stars):
        ra, dec, j, k = _core.read_stars(os.fspath(stars))
        return {"ra": ra, "dec": dec, "j_m": j, "k_m": k}
    if not isinstance(stars, Table):
        raise TypeError(f"stars must be an astropy Table or a path, not {type(stars).__name__}")
    return {name: list(column) for name, column in _convert.star_columns(stars).items()}


def _psf_arrays(psf):
    """The PSF image as float32 pixels and header cards."""
    from astropy.io import fits

    if _convert.is_path(psf):
        return _core.read_psf(os.fspath(psf))
    if isinstance(psf, (fits.PrimaryHDU, fits.ImageHDU)):
        data, header = psf.data, psf.header
    elif isinstance(psf, tuple) and len(psf) == 2:
        data, header = psf
    else:
        data, header = psf, None
    cards = _convert.header_cards(header) if header is not None else []
    return _convert.as_image(data, "psf"), cards


def _repair_through_command_line(frame, unc, cards, stars, psf, triples):
    """The command line's run of the same inputs, in a temporary folder: its products."""
    run_dir = tempfile.mkdtemp(prefix="pixelsalvager-")
    try:
        out = os.path.join(run_dir, "out")
        os.mkdir(out)
        _write_image(os.path.join(run_dir, _FRAME), frame, cards)
        arguments = [os.path.join(run_dir, _FRAME)]
        if unc is not None:
            _write_image(os.path.join(run_dir, _UNCERTAINTY), unc, cards)
            arguments += ["--unc", os.path.join(run_dir, _UNCERTAINTY)]
        arguments += _write_stars(stars, run_dir)
        psf_path = _write_psf(psf, run_dir)
        psf_dir, psf_name = os.path.split(psf_path)
        arguments += ["--set", "psf_dir=" + psf_dir + "/"]
        for name in ("psf_file_ch1", "psf_file_ch2", "psf_file_ch3", "psf_file_ch4",
                     "other_psf_file"):
            arguments += ["--set", f"{name}={psf_name}"]
        for name, value, _origin in triples:
            if name.startswith("psf_file") or name in ("other_psf_file", "psf_dir"):
                continue
            arguments += ["--set", f"{name}={value}"]
        console, cautions = _run(arguments, run_dir, out)
        return _read_result(out, _local_names(run_dir, out), console, cautions, frame,
                            unc is not None)
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)


def repair_files(parameter_file_or_config, out=None):
    """Run the command line's repair of a parameter file or keyword file.

    Parameters
    ----------
    parameter_file_or_config : path
        A positional parameter file (28 lines, as ``pixelsalvager FILE`` reads it)
        or a keyword file ("name = value" lines, as ``--config`` reads it). Names in
        it are read relative to the current folder, as the command line reads them.
    out : path, optional
        The folder the products are written into (``--out``); None: they are only
        returned (`RepairResult.write` writes them later).

    Returns
    -------
    RepairResult
        As `repair` returns it.

    Raises
    ------
    ValueError
        An input the run cannot use, with the message the command line prints.
    OSError
        A product that could not be written, or a file that cannot be read.
    """
    from astropy.io import fits

    path = os.fspath(parameter_file_or_config)
    if not os.path.isfile(path):
        raise FileNotFoundError(f"{path}: no such parameter file")
    if _convert._is_keyword_file(path):
        triples = _core.read_config_file(path)
        frame_path = next((v for n, v, _o in triples if n == "frame"), "")
        arguments = ["--config", path]
    else:
        triples = _core.read_parameter_file(path)
        frame_path = next(v for n, v, _o in triples if n == "frame")
        arguments = [path]
    run_dir = tempfile.mkdtemp(prefix="pixelsalvager-")
    try:
        target = os.path.join(run_dir, "out")
        os.mkdir(target)
        console, cautions = _run(arguments, run_dir, target)
        before = _convert.as_image(fits.getdata(frame_path), "frame") if frame_path else None
        unc_given = any(n.endswith("_SatFixed.fits") and "_bunc" in n for n in os.listdir(target))
        result = _read_result(target, _local_names(run_dir, target), console, cautions, before,
                              unc_given)
        if out is not None:
            result.write(out)
        return result
    finally:
        shutil.rmtree(run_dir, ignore_errors=True)
