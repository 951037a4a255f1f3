"""Conversions of numpy arrays and astropy objects into what the C++ core reads.

Every conversion copies: an array given by the caller is never changed in place.
"""

import os

import numpy as np

from . import _core


def as_image(array, name):
    """`array` as a new C-contiguous float32 array in the machine's byte order.

    Any real dtype and byte order is accepted (FITS data read by astropy are
    big-endian); values are rounded once to the nearest float32, as CFITSIO rounds
    a 64-bit image read as 32-bit floats. NaN stays NaN: the core reads it as a
    blank pixel, as it reads the blanks of a FITS file; so is a masked pixel of a
    masked array.
    """
    if np.ma.isMaskedArray(array):
        # Masked pixels are blanks, as NaN is.
        array = np.ma.filled(np.ma.asarray(array, dtype=np.float64), np.nan)
    a = np.asarray(array)
    if a.dtype.kind not in "fiu":
        raise TypeError(f"{name} must be an array of real numbers, not of dtype {a.dtype}")
    if a.ndim != 2:
        raise ValueError(f"{name} must be a 2-D image, not an array of shape {a.shape}")
    if a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError(f"{name} is empty (shape {a.shape})")
    # np.array with copy=True always copies, so the result never shares the caller's
    # memory even when the dtype and layout already fit.
    return np.array(a, dtype=np.dtype(np.float32).newbyteorder("="), order="C", copy=True)


def header_cards(header):
    """The FITS header `header` as a list of 80-character card images.

    `header` is an astropy Header, a dict of keyword -> value (or (value, comment)),
    or a list of card images already.
    """
    from astropy.io import fits

    if isinstance(header, fits.Header):
        h = header
    elif isinstance(header, dict):
        h = fits.Header()
        for key, value in header.items():
            h[key] = value
    elif isinstance(header, (list, tuple)) and all(isinstance(c, str) for c in header):
        return [c.ljust(80)[:80] for c in header]
    else:
        raise TypeError(
            f"header must be an astropy Header or a dict, not {type(header).__name__}")
    return [card.image for card in h.cards]


# Names under which star lists give the four columns the repair reads, lower case.
_STAR_COLUMNS = {
    "ra": ("ra", "raj2000", "ra_deg"),
    "dec": ("dec", "dej2000", "dec_deg"),
    "j_m": ("j_m", "jmag"),
    "k_m": ("k_m", "kmag"),
}


def star_columns(table):
    """The ra, dec, j_m and k_m columns of an astropy Table as float64 arrays.

    Masked values (a band the survey missed) and NaN become NaN.
    """
    names = {n.lower(): n for n in table.colnames}
    columns = {}
    for wanted, aliases in _STAR_COLUMNS.items():
        found = next((names[a] for a in aliases if a in names), None)
        if found is None:
            raise ValueError(f"the star table has no column {wanted} (columns: "
                             f"{', '.join(table.colnames)})")
        column = table[found]
        values = np.ma.filled(np.ma.asarray(column, dtype=np.float64), np.nan)
        columns[wanted] = np.ascontiguousarray(values, dtype=np.float64)
    return columns


def is_path(value):
    return isinstance(value, (str, os.PathLike))


def _setting_text(value):
    """A keyword argument's value as the text a keyword file would hold."""
    if isinstance(value, bool):
        return "yes" if value else "no"
    if isinstance(value, (int, float, np.integer, np.floating)):
        # repr gives the shortest text that reads back as the same double, and so as
        # the same float32 once the core reads it.
        return repr(float(value)) if isinstance(value, (float, np.floating)) else str(value)
    if isinstance(value, os.PathLike):
        return os.fspath(value)
    if isinstance(value, str):
        return value
    raise TypeError(f"a setting's value must be a number, a bool or a text, not "
                    f"{type(value).__name__}")


def _is_keyword_file(path):
    """True when `path` holds 'name = value' lines rather than the 28 positional lines.

    A positional parameter file starts with the frame's file name; a keyword file's
    first line that is neither blank nor a comment has an '='.
    """
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("utf-8", "replace").strip()
            if not line or line.startswith("#"):
                continue
            return "=" in line
    return True


def settings_list(function, settings_path, overrides):
    """The settings as (name, value text, origin) triples, one per name given.

    Those of `settings_path` (a parameter file or a keyword file) come first, then
    `overrides` (keyword arguments), which replace a file's setting of the same
    name. An unknown name raises TypeError naming the nearest known one.
    """
    triples = []
    if settings_path is not None:
        path = os.fspath(settings_path)
        if not os.path.isfile(path):
            raise FileNotFoundError(f"{path}: no such settings file")
        if _is_keyword_file(path):
            triples += _core.read_config_file(path)
        else:
            triples += _core.read_parameter_file(path)
    known = [p[0] for p in _core.named_parameters()]
    for name, value in overrides.items():
        if name not in known:
            near = _core.nearest_name(name, known)
            hint = f" (did you mean '{near}'?)" if near else ""
            raise TypeError(f"{function}() got an unknown setting '{name}'{hint}")
        # Named as the command line names a setting given on it, so that a message
        # about the value is the command line's own.
        triples.append((name, _setting_text(value), f"--set {name}"))
    last = {t[0]: t for t in triples}
    return list(last.values())
