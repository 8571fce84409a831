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
import os
import stat
import zlib

import numpy as np
import scipy.sparse

from . import _core

MMIO_SHORT_INPUT = 12
MMIO_WRITE_FAILED = 17
HEAD_LIMIT = 1 << 20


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


def _compressed(name, with_gzip):
    """The opener of Python's own module for a regular file of bzip2 data
    (with_gzip: of gzip data too), else None; a pipe or device is not
    touched, so the unit reads it from its start."""
    try:
        if not stat.S_ISREG(os.stat(name).st_mode):
            return None
        with open(name, "rb") as f:
            head = f.read(3)
    except OSError:
        return None  # the unit's own open says why
    if head == b"BZh":
        return bz2.open
    return gzip.open if with_gzip and head[:2] == b"\x1f\x8b" else None


def _name(source):
    return str(getattr(source, "name", "<stream>"))


def _header_lines(read_line):
    """The bytes up to and including the size line (or the end); a line is
    read to at most HEAD_LIMIT bytes, so a stream without line feeds ends."""
    lines = []
    while True:
        line = read_line(HEAD_LIMIT)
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
        text = _decompressed(_header_lines(source.readline), _name(source))
        return _core.read_matrix(None, text, _name(source), True)
    name = _resolve(source)
    opener = _compressed(name, with_gzip=True)
    if opener is None:
        return _core.read_matrix(name, None, name, True)
    # Of compressed data only the head is decompressed.
    with opener(name) as stream:
        try:
            text = _header_lines(stream.readline)
        except (OSError, EOFError, zlib.error) as err:
            raise _damaged(name, err) from None
    return _core.read_matrix(None, text, name, True)


def mmread(source):
    """Reads a Matrix Market file as scipy.io.mmread does: a coordinate file
    gives a scipy.sparse.coo_matrix (int32 indices, int64 when a size is
    past 2**31-1), an array file a
    numpy.ndarray; the field gives float64 (real, and pattern as ones),
    int64 (integer) or complex128 values. A symmetric, skew-symmetric or
    hermitian file gives the whole matrix; of a coordinate file each stored
    off-diagonal entry's mirror follows the stored entries.

    Refused with a ValueError naming the line: a banner mmio refuses, a size
    line of other than three (coordinate) or two (array) counts, a line
    with too few or too many numbers or with characters after them, an
    index outside the size, entries beyond the announced count or fewer
    than it, an array file's sizes past 2**31-1. Comment and blank lines between entries are
    skipped. OSError (with mmio_code 11) when the file cannot be opened.

    A path is read by the mmio unit itself (gzip data too); file objects
    and bzip2 data are read into memory here first."""
    if hasattr(source, "read"):
        data = source.read()
        if isinstance(data, str):
            data = data.encode("utf-8")
        name = _name(source)
        return _build(_core.read_matrix(None, _decompressed(data, name), name, False))
    name = _resolve(source)
    opener = _compressed(name, with_gzip=False)
    if opener is None:
        return _build(_core.read_matrix(name, None, name, False))
    with open(name, "rb") as f:
        text = _decompressed(f.read(), name)
    return _build(_core.read_matrix(None, text, name, False))


def _build(read):
    info, rows, cols, values = read
    m, n = info[0], info[1]
    if info[3] == "array":
        return values.reshape((m, n), order="F")
    return scipy.sparse.coo_matrix((values, (rows, cols)), shape=(m, n))


FIELDS = ("real", "complex", "pattern", "integer")
SYMMETRIES = ("general", "symmetric", "skew-symmetric", "hermitian")
INT_MAX = 2**31 - 1


def mmwrite(target, a, comment="", field=None, precision=None, symmetry=None):
    """Writes a as a Matrix Market file, with scipy.io.mmwrite's parameters.

    a: a scipy.sparse matrix (a coordinate file) or anything numpy makes a
    2-D array of (an array file). target: a path (".mtx" is appended to a
    name without it, as scipy.io does, but to an existing device or pipe) or
    a binary file object. field:
    "real", "complex", "integer" or "pattern" (sparse only); by default
    integer and boolean dtypes give "integer", complex "complex", the rest
    "real". symmetry: "general" by default (scipy detects a symmetry
    instead); otherwise the lower triangle (for "skew-symmetric" without
    the diagonal) is written and the rest is not looked at. precision: the
    digits after the point of "%.{precision}e"; by default every value reads
    back to the same bits. comment: lines written after the banner, each
    after a "%".

    A general real, complex or pattern sparse matrix without comment or
    precision, to a path, is written by the mmio unit (a file that cannot be
    written completely is left as it was); OSError (mmio_code 17) when it
    cannot be written."""
    sparse = scipy.sparse.issparse(a)
    if not sparse:
        try:
            a = np.asarray(a)
        except Exception as err:  # noqa: BLE001 (numpy raises several kinds)
            raise TypeError(f"mmwrite: a must be a scipy.sparse matrix or an array, got "
                            f"{type(a).__name__}") from err
        if a.ndim != 2 or a.dtype.kind not in "biufc":
            raise ValueError(f"mmwrite: a must be a 2-D numeric array, got {a.ndim}-D "
                             f"{a.dtype}")
    kind = a.dtype.kind
    if field is None:
        field = "complex" if kind == "c" else "integer" if kind in "biu" else "real"
    if field not in FIELDS or (field == "pattern" and not sparse):
        raise ValueError(f"mmwrite: field must be one of {', '.join(FIELDS)} (pattern for sparse "
                         f"matrices only), got {field!r}")
    if field != "complex" and kind == "c":
        raise ValueError(f"mmwrite: a complex matrix cannot be written as field {field!r}")
    symmetry = "general" if symmetry is None else symmetry
    if symmetry not in SYMMETRIES or (symmetry == "hermitian" and field != "complex"):
        raise ValueError(f"mmwrite: symmetry must be one of {', '.join(SYMMETRIES)} (hermitian "
                         f"for complex values only), got {symmetry!r}")
    rows, cols = a.shape
    if symmetry != "general" and rows != cols:
        raise ValueError(f"mmwrite: a {symmetry} matrix must be square, a has shape {a.shape}")
    if max(rows, cols) > INT_MAX:
        raise ValueError("mmwrite: the matrix is too large for 32-bit Matrix Market indices")
    if not hasattr(target, "write"):
        target = os.fsdecode(os.fspath(target))
        if not target.endswith(".mtx") and not _special(target):
            target += ".mtx"
    if precision is not None:
        precision = int(precision)
    dtype = {"real": np.float64, "complex": np.complex128, "integer": np.int64}.get(field)

    if not sparse:
        return _write_array(target, a, field, symmetry, dtype, comment, precision)
    coo = a.tocoo()
    row, col, data = coo.row, coo.col, coo.data
    if symmetry != "general":
        keep = row > col if symmetry == "skew-symmetric" else row >= col
        row, col, data = row[keep], col[keep], data[keep]
    if len(row) > INT_MAX:
        raise ValueError("mmwrite: the matrix has more than 2**31-1 entries")
    I = np.ascontiguousarray(row + 1, dtype=np.int32)
    J = np.ascontiguousarray(col + 1, dtype=np.int32)
    values = None if dtype is None else np.ascontiguousarray(data, dtype=dtype)
    code = "MC" + field[0].upper() + {"general": "G", "symmetric": "S", "skew-symmetric": "K",
                                      "hermitian": "H"}[symmetry]
    if isinstance(target, str) and not comment and precision is None and field != "integer":
        return _core.write_coordinate(target, rows, cols, I, J, values, code)
    columns = [I, J] if values is None else \
        [I, J, values] if field != "complex" else [I, J, values.real, values.imag]
    _write_text(target, f"coordinate {field} {symmetry}", comment, f"{rows} {cols} {len(I)}",
                columns, precision)


def _special(name):
    """Whether name is an existing file that is not a regular one (a device,
    a pipe): written as named, without ".mtx"."""
    try:
        return not stat.S_ISREG(os.stat(name).st_mode)
    except OSError:
        return False


def _write_array(target, a, field, symmetry, dtype, comment, precision):
    n = a.shape[1]
    if symmetry == "general":
        values = a.ravel(order="F")
    else:
        # The lower triangle column by column: (row i, column j), j <= i.
        j, i = np.triu_indices(n, 1 if symmetry == "skew-symmetric" else 0)
        values = a[i, j]
    values = values.astype(dtype)
    columns = [values] if field != "complex" else [values.real, values.imag]
    _write_text(target, f"array {field} {symmetry}", comment, f"{a.shape[0]} {n}", columns,
                precision)


def _format(column, precision):
    if column.dtype.kind in "iu":
        return column.astype(str)
    if precision is not None:
        return np.char.mod(f"%.{precision}e", column)
    # repr is the shortest text that reads back to the same bits.
    return np.array([repr(v) for v in column.tolist()], dtype=object).astype(str)


def _write_text(target, words, comment, size, columns, precision):
    lines = [f"%%MatrixMarket matrix {words}"]
    lines += ["%" + line for line in comment.split("\n")] if comment else []
    lines.append(size)
    head = "\n".join(lines) + "\n"
    body = ""
    if len(columns[0]):
        text = [_format(np.asarray(c), precision) for c in columns]
        joined = text[0]
        for t in text[1:]:
            joined = np.char.add(np.char.add(joined, " "), t)
        body = "\n".join(joined.tolist()) + "\n"
    data = (head + body).encode("ascii")
    if not isinstance(target, str):
        return target.write(data)
    try:
        with open(target, "wb") as f:
            f.write(data)
    except OSError as err:
        err.mmio_code = MMIO_WRITE_FAILED
        raise
