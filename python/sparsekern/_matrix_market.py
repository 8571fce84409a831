"""Matrix Market reading and writing with scipy.io's calling convention.

Files are named by path (str, bytes or os.PathLike; a name that does not
exist is tried with .mtx, .mtx.gz and .mtx.bz2 appended, as scipy.io does)
or given as binary or text file objects. gzip and bzip2 data are recognised
by their first bytes and decompressed with Python's gzip and bz2 modules.
The text is judged strictly, line by line; a fault is a ValueError whose
message names the line (its `line` attribute holds the number, `mmio_code`
the mmio result code where one applies)."""
import bz2
import gzip
import mmap
import os
import zlib

import numpy as np
import scipy.sparse

from . import _core

MMIO_OPEN_FAILED = 11
MMIO_SHORT_INPUT = 12


def _resolve(source):
    name = os.fsdecode(os.fspath(source))
    if not os.path.exists(name):
        for suffix in (".mtx", ".mtx.gz", ".mtx.bz2"):
            if os.path.exists(name + suffix):
                return name + suffix
    return name


def _decompressed(data, name):
    head = bytes(data[:3])
    try:
        if head[:2] == b"\x1f\x8b":
            return gzip.decompress(data)
        if head == b"BZh":
            return bz2.decompress(data)
    except (OSError, EOFError, zlib.error) as err:
        raise _damaged(name, err) from None
    return data


def _damaged(name, err):
    error = ValueError(f"'{name}': damaged compressed data ({err})")
    error.mmio_code, error.line = MMIO_SHORT_INPUT, None
    return error


def _open_failed(err):
    err.mmio_code = MMIO_OPEN_FAILED
    return err


def _with_text(source, use):
    """use(text, name) on the whole (decompressed) text of source; a regular
    file's text is mapped, not copied."""
    if hasattr(source, "read"):
        data = source.read()
        if isinstance(data, str):
            data = data.encode("utf-8")
        name = str(getattr(source, "name", "<stream>"))
        return use(_decompressed(data, name), name)
    name = _resolve(source)
    try:
        f = open(name, "rb")
    except OSError as err:
        raise _open_failed(err) from None
    with f:
        if os.fstat(f.fileno()).st_size == 0:
            return use(_decompressed(f.read(), name), name)
        with mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            data = _decompressed(mapped, name)
            try:
                return use(data, name)
            finally:
                del data


def _header_lines(read_line):
    """The bytes up to and including the size line (or the end)."""
    lines = []
    while True:
        line = read_line()
        if isinstance(line, str):
            line = line.encode("utf-8")
        if not line:
            return b"".join(lines)
        lines.append(line)
        stripped = line.strip()
        if len(lines) > 1 and stripped and not stripped.startswith(b"%"):
            return b"".join(lines)


def mminfo(source):
    """(rows, cols, entries, format, field, symmetry) from the banner and the
    size line of a Matrix Market file, as scipy.io.mminfo gives them. Sizes
    are read exactly, past 2**31 too; a banner or size line that mmread
    refuses is a ValueError here too."""
    if hasattr(source, "readline"):
        text = _header_lines(source.readline)
        return _core.parse_info(_decompressed(text, "<stream>"), str(getattr(source, "name", "<stream>")))
    name = _resolve(source)
    try:
        with open(name, "rb") as f:
            head = f.read(3)
            f.seek(0)
            opener = gzip.open if head[:2] == b"\x1f\x8b" else bz2.open if head == b"BZh" else None
            if opener is None:
                return _core.parse_info(_header_lines(f.readline), name)
            with opener(f) as stream:
                try:
                    text = _header_lines(stream.readline)
                except (OSError, EOFError, zlib.error) as err:
                    raise _damaged(name, err) from None
                return _core.parse_info(text, name)
    except OSError as err:
        raise _open_failed(err) from None


def mmread(source):
    """Reads a Matrix Market file as scipy.io.mmread does: a coordinate file
    gives a scipy.sparse.coo_matrix (int32 indices), an array file a
    numpy.ndarray; the field gives float64 (real, and pattern as ones),
    int64 (integer) or complex128 values. A symmetric, skew-symmetric or
    hermitian file gives the whole matrix; of a coordinate file each stored
    off-diagonal entry's mirror follows the stored entries.

    Refused with a ValueError naming the line: a banner mmio refuses, a size
    line of other than three (coordinate) or two (array) counts, a line
    with too few or too many numbers or with characters after them, an
    index outside the size, entries beyond the announced count or fewer
    than it, sizes past 2**31-1. Comment and blank lines between entries are
    skipped. OSError (with mmio_code 11) when the file cannot be opened."""
    return _with_text(source, _build)


def _build(text, name):
    info, rows, cols, values = _core.parse_text(text, name)
    m, n, _, fmt, field, symmetry = info
    if fmt == "array":
        return _dense(m, n, values, symmetry)
    if values is None:
        values = np.ones(len(rows))
    if symmetry != "general":
        off = rows != cols
        mirrored = values[off]
        if symmetry == "skew-symmetric":
            mirrored = -mirrored
        elif symmetry == "hermitian":
            mirrored = mirrored.conjugate()
        rows, cols = np.concatenate((rows, cols[off])), np.concatenate((cols, rows[off]))
        values = np.concatenate((values, mirrored))
    return scipy.sparse.coo_matrix((values, (rows, cols)), shape=(m, n))


def _dense(m, n, values, symmetry):
    if symmetry == "general":
        return values.reshape((m, n), order="F")
    a = np.zeros((n, n), dtype=values.dtype)
    # The stored lower triangle, column by column: (row i, column j), j <= i.
    j, i = np.triu_indices(n, 1 if symmetry == "skew-symmetric" else 0)
    a[j, i] = -values if symmetry == "skew-symmetric" else \
        values.conjugate() if symmetry == "hermitian" else values
    a[i, j] = values
    return a


def mmwrite(target, a):
    return _core.mmwrite(target, a)
