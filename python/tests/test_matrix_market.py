"""Matrix Market reading and writing of the module against scipy.io, and the
errors that carry the mmio result codes."""
import bz2
import glob
import gzip
import io
import os

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp

import sparsekern as sk

MMIO_OPEN_FAILED, MMIO_SHORT_INPUT, MMIO_NO_BANNER, MMIO_BAD_TYPE, MMIO_WRITE_FAILED = 11, 12, 14, 15, 17


def same_coo(a, b):
    """Equal shape and the same entries in the same order, values to the bit."""
    assert a.shape == b.shape
    assert np.array_equal(a.row, b.row) and np.array_equal(a.col, b.col)
    assert a.data.dtype == b.data.dtype
    assert np.array_equal(a.data, b.data)


def write(tmp_path, text, name="m.mtx"):
    path = tmp_path / name
    path.write_text(text)
    return path


def test_real_matrices_read_as_scipy_reads_them(matrix_dir):
    readable = 0
    for path in sorted(glob.glob(os.path.join(matrix_dir, "*.mtx"))):
        info = scipy.io.mminfo(path)
        assert sk.mminfo(path) == info, path
        same_coo(sk.mmread(path), scipy.io.mmread(path))
        readable += 1
    assert readable >= 8


SYMMETRIC = """%%MatrixMarket matrix coordinate {field} {symmetry}
% a comment
3 3 4
1 1 {v1}
2 1 {v2}
3 2 {v3}
3 3 {v4}
"""


@pytest.mark.parametrize("field,symmetry,values", [
    ("real", "symmetric", ("1.5", "-2", "3e-300", "4")),
    ("real", "skew-symmetric", ("0", "-2", "0.1", "0")),
    ("complex", "hermitian", ("1 0", "2 -1", "0.5 0.25", "3 0")),
    ("pattern", "symmetric", ("", "", "", "")),
    ("complex", "general", ("1 2", "3 4", "5 6", "7 8")),
])
def test_stored_triangles_and_fields_read_as_scipy_reads_them(tmp_path, field, symmetry, values):
    path = write(tmp_path, SYMMETRIC.format(field=field, symmetry=symmetry,
                                            **{f"v{i + 1}": v for i, v in enumerate(values)}))

    same_coo(sk.mmread(path), scipy.io.mmread(str(path)))
    assert sk.mminfo(path) == scipy.io.mminfo(str(path))


def test_written_files_read_back_and_scipy_reads_them(tmp_path):
    rng = np.random.default_rng(1)
    A = sp.random(40, 30, density=0.1, format="csr", random_state=rng)
    A.data[:3] = [1 / 3, -1e-300, 12345.678901234567]
    Z = (A + 1j * A).tocoo()

    sk.mmwrite(tmp_path / "a.mtx", A)
    sk.mmwrite(tmp_path / "z.mtx", Z)

    for path, M in ((tmp_path / "a.mtx", A), (tmp_path / "z.mtx", Z)):
        ours, theirs = sk.mmread(path), scipy.io.mmread(str(path))
        same_coo(ours, theirs)
        np.testing.assert_allclose(ours.toarray(), M.toarray(), rtol=1e-15)
    assert sk.mminfo(tmp_path / "z.mtx")[4] == "complex"


def test_written_values_read_back_to_the_bit(tmp_path):
    rng = np.random.default_rng(2)
    A = sp.random(50, 50, density=0.2, format="coo", random_state=rng)
    A.data = rng.standard_normal(A.nnz) * 10.0 ** rng.integers(-300, 300, A.nnz)

    sk.mmwrite(tmp_path / "a.mtx", A)

    same_coo(sk.mmread(tmp_path / "a.mtx"), A)


def test_gzip_files_read_as_scipy_reads_them(tmp_path):
    text = SYMMETRIC.format(field="real", symmetry="symmetric", v1="1", v2="2", v3="3", v4="4")
    path = tmp_path / "m.mtx.gz"
    with gzip.open(path, "wt") as f:
        f.write(text)

    same_coo(sk.mmread(path), scipy.io.mmread(str(path)))
    assert sk.mminfo(path) == scipy.io.mminfo(str(path))
    path.write_bytes(path.read_bytes()[:-12])
    with pytest.raises(ValueError) as err:
        sk.mmread(path)
    assert err.value.mmio_code == MMIO_SHORT_INPUT


def test_a_file_named_stdin_is_a_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    sk.mmwrite("stdout", sp.identity(2, format="coo"))
    os.rename("stdout.mtx", "stdin")

    assert sk.mmread("stdin").toarray().tolist() == [[1, 0], [0, 1]]


BAD_FILES = [
    # (name, content, exception, code)
    ("empty", "", ValueError, MMIO_SHORT_INPUT),
    ("no banner", "%%matrixmarket matrix coordinate real general\n1 1 1\n1 1 1\n", ValueError, MMIO_NO_BANNER),
    ("dense pattern", "%%MatrixMarket matrix array pattern general\n1 1\n1\n", ValueError, MMIO_BAD_TYPE),
    ("short", "%%MatrixMarket matrix coordinate real general\n2 2 2\n1 1 1\n", ValueError, MMIO_SHORT_INPUT),
    ("bad field", "%%MatrixMarket matrix coordinate float general\n1 1 1\n1 1 1\n", ValueError, MMIO_BAD_TYPE),
]


@pytest.mark.parametrize("content,exc,code", [b[1:] for b in BAD_FILES], ids=[b[0] for b in BAD_FILES])
def test_refused_files_raise_with_the_mmio_code(tmp_path, content, exc, code):
    path = write(tmp_path, content)

    with pytest.raises(exc) as err:
        sk.mmread(path)

    assert err.value.mmio_code == code
    assert str(path) in str(err.value)


def test_an_index_outside_the_shape_is_refused(tmp_path):
    path = write(tmp_path, "%%MatrixMarket matrix coordinate real general\n2 2 1\n3 1 1.0\n")
    with pytest.raises(ValueError, match=r"line 3: the entry \(3, 1\) lies outside the 2 x 2 matrix"):
        sk.mmread(path)


def test_unopenable_and_unwritable_files_are_os_errors(tmp_path):
    with pytest.raises(FileNotFoundError) as err:
        sk.mmread(tmp_path / "missing.mtx")
    assert err.value.mmio_code == MMIO_OPEN_FAILED
    with pytest.raises(IsADirectoryError) as err:
        sk.mminfo(tmp_path)
    assert err.value.mmio_code == MMIO_OPEN_FAILED

    with pytest.raises(OSError) as err:
        sk.mmwrite(tmp_path / "no" / "such" / "folder.mtx", sp.identity(2))
    assert err.value.mmio_code == MMIO_WRITE_FAILED
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError) as err:
            sk.mmwrite("/dev/full", sp.identity(200))
        assert err.value.mmio_code == MMIO_WRITE_FAILED


WRITTEN = [
    # (name, matrix, mmwrite's keywords): read back by both readers the same.
    ("int64 sparse", sp.coo_matrix(np.array([[2**53 + 1, 0], [-3, 7]], dtype=np.int64)), {}),
    ("bool sparse", sp.coo_matrix(np.array([[True, False], [False, True]])), {}),
    ("dense real", np.array([[1.5, -2.0, 1 / 3], [4e-300, 5.0, 6.0]]), {}),
    ("dense int", np.arange(6).reshape(2, 3), {}),
    ("dense complex", np.array([[1 + 2j, 3], [4j, 0.1]]), {}),
    ("dense symmetric", np.array([[1.0, 2.0], [2.0, 3.0]]), dict(symmetry="symmetric")),
    ("sparse skew-symmetric", sp.coo_matrix(np.array([[0.0, -2.0], [2.0, 0.0]])),
     dict(symmetry="skew-symmetric")),
    ("pattern", sp.coo_matrix(np.array([[1.0, 0.0], [2.0, 3.0]])), dict(field="pattern")),
    ("integer field of reals", sp.coo_matrix(np.array([[1.0, 0.0], [2.0, 3.0]])), dict(field="integer")),
    ("comment and precision", sp.coo_matrix(np.array([[1 / 3, 0.0], [0.0, 2.0]])),
     dict(comment="first\nsecond", precision=3)),
]


@pytest.mark.parametrize("a,kw", [w[1:] for w in WRITTEN], ids=[w[0] for w in WRITTEN])
def test_mmwrite_takes_scipys_parameters(tmp_path, a, kw):
    sk.mmwrite(tmp_path / "m", a, **kw)
    buffer = io.BytesIO()
    sk.mmwrite(buffer, a, **kw)

    path = tmp_path / "m.mtx"
    same_result(sk.mmread(path), scipy.io.mmread(str(path)))
    expected = scipy.io.mmread(io.BytesIO(buffer.getvalue()))
    same_result(sk.mmread(io.BytesIO(buffer.getvalue())), expected)
    dense = a.toarray() if sp.issparse(a) else a
    if "precision" not in kw and kw.get("field") is None:
        assert np.array_equal(np.asarray(sk.mmread(path).todense() if sp.issparse(a) else sk.mmread(path)), dense)
    if "comment" in kw:
        assert path.read_text().splitlines()[1:3] == ["%first", "%second"]


def test_mmwrite_refusals(tmp_path):
    for a, kw, exc, fragment in [
        ("text", {}, ValueError, "2-D numeric array"),
        (np.ones(3), {}, ValueError, "2-D numeric array"),
        (np.eye(2), dict(field="pattern"), ValueError, "pattern for sparse"),
        (np.eye(2) * 1j, dict(field="real"), ValueError, "complex matrix"),
        (np.ones((2, 3)), dict(symmetry="symmetric"), ValueError, "must be square"),
        (np.eye(2), dict(symmetry="hermitian"), ValueError, "hermitian"),
    ]:
        with pytest.raises(exc, match=fragment):
            sk.mmwrite(tmp_path / "r.mtx", a, **kw)
    assert not (tmp_path / "r.mtx").exists()


def same_result(ours, theirs):
    assert type(ours) is type(theirs)
    if isinstance(theirs, np.ndarray):
        assert ours.dtype == theirs.dtype and ours.shape == theirs.shape
        assert np.array_equal(ours, theirs)
    else:
        same_coo(ours, theirs)


COO = "%%MatrixMarket matrix coordinate "
ARR = "%%MatrixMarket matrix array "
ACCEPTED = [
    # (name, text) that scipy.io reads: the module reads them the same.
    ("integer general", COO + "integer general\n3 3 3\n1 1 -7\n2 3 9007199254740993\n3 1 0\n"),
    ("integer symmetric", COO + "integer symmetric\n3 3 2\n1 1 4\n3 1 -5\n"),
    ("integer skew-symmetric", COO + "integer skew-symmetric\n3 3 2\n2 1 4\n3 1 -5\n"),
    ("pattern general", COO + "pattern general\n3 4 2\n1 4\n3 2\n"),
    ("array real general", ARR + "real general\n2 3\n1\n2\n3\n4\n5\n6.5e-3\n"),
    ("array integer general", ARR + "integer general\n2 2\n1\n-2\n3\n4\n"),
    ("array real symmetric", ARR + "real symmetric\n3 3\n1\n2\n3\n4\n5\n6\n"),
    ("array real skew-symmetric", ARR + "real skew-symmetric\n3 3\n1\n2\n3\n"),
    ("array complex hermitian", ARR + "complex hermitian\n2 2\n1 0\n2 -3\n4 0\n"),
    ("array complex general", ARR + "complex general\n1 2\n1 2\n3 4\n"),
    ("comments and blank lines between entries",
     COO + "real general\n% c\n\n3 3 2\n% between\n1 1 1.5\n\n%% more\n  \n3 3 2.5\n% after\n"),
    ("carriage returns, tabs, signs", COO + "real general\r\n2 2 2\r\n1\t1\t+1.5\r\n 2 2 -inf \r\n"),
    ("no entries", COO + "real general\n4 5 0\n"),
    ("values out of range", COO + "real general\n2 2 2\n1 1 1e400\n2 2 -4.9e-325\n"),
]


@pytest.mark.parametrize("text", [a[1] for a in ACCEPTED], ids=[a[0] for a in ACCEPTED])
def test_files_scipy_reads_read_the_same(tmp_path, text):
    path = write(tmp_path, text)

    same_result(sk.mmread(path), scipy.io.mmread(str(path)))
    assert sk.mminfo(path) == scipy.io.mminfo(str(path))


def test_sources_scipy_takes(tmp_path):
    text = ACCEPTED[0][1]
    expected = scipy.io.mmread(io.StringIO(text))
    (tmp_path / "plain.mtx").write_text(text)
    (tmp_path / "packed.mtx.bz2").write_bytes(bz2.compress(text.encode()))
    (tmp_path / "zipped.mtx.gz").write_bytes(gzip.compress(text.encode()))
    sources = [io.BytesIO(text.encode()), io.StringIO(text), io.BytesIO(bz2.compress(text.encode())),
               str(tmp_path / "plain"), tmp_path / "packed", str(tmp_path / "zipped").encode(),
               tmp_path / "packed.mtx.bz2"]
    for source in sources:
        same_result(sk.mmread(source), expected)
    with open(tmp_path / "plain.mtx", "rb") as f:
        same_result(sk.mmread(f), expected)
    for source in (tmp_path / "packed", io.BytesIO(text.encode())):
        assert sk.mminfo(source) == scipy.io.mminfo(io.StringIO(text))


REFUSED = [
    # (name, text, fragment of the message: the line and the fault)
    ("missing value shifts nothing", COO + "real general\n3 3 3\n1 1\n2 2 2.5\n3 3 3.5\n",
     "line 3: holds 2 numbers, an entry of this file needs 3"),
    ("Fortran exponent", COO + "real general\n1 1 1\n1 1 1.5D+01\n", "line 3: '1.5D+01' is not a real number"),
    ("trailing characters", COO + "real general\n1 1 1\n1 1 1.5abc\n", "line 3: '1.5abc' is not a real number"),
    ("extra number", COO + "real general\n1 1 1\n1 1 1.5 2\n", "line 3: holds 4 numbers"),
    ("entry beyond the count", COO + "real general\n2 2 1\n1 1 1\n2 2 2\n",
     "line 4: an entry beyond the 1 announced on the size line (line 2)"),
    ("too few entries", COO + "real general\n2 2 3\n1 1 1\n% c\n2 2 2\n",
     "line 5: the file ends after 2 of the 3 entries"),
    ("size line of four numbers", COO + "real general\n2 2 1 4\n1 1 1\n", "line 2: the size line holds 4 numbers"),
    ("size line of two numbers", COO + "real general\n2 2\n1 1 1\n", "line 2: the size line holds 2 numbers"),
    ("array size line of three", ARR + "real general\n2 2 4\n1\n2\n3\n4\n", "line 2: the size line holds 3 numbers"),
    ("negative size", COO + "real general\n-2 2 1\n1 1 1\n", "line 2: the size line's '-2' is not a count"),
    ("array rows past 2**31", ARR + "real general\n4294967299 1\n1\n", "4294967299 x 1; this reader takes at most 2**31-1"),
    ("index zero", COO + "real general\n2 2 1\n0 1 1\n", "line 3: the entry (0, 1) lies outside"),
    ("real index", COO + "real general\n2 2 1\n1.0 1 1\n", "line 3: the index '1.0' is not an unsigned integer"),
    ("real in an integer file", COO + "integer general\n2 2 1\n1 1 2.5\n", "line 3: '2.5' is not an integer"),
    ("integer past 64 bits", COO + "integer general\n2 2 1\n1 1 9223372036854775808\n", "is not an integer of 64 bits"),
    ("array value of two numbers", ARR + "real general\n1 2\n1 2\n", "line 3: holds 2 numbers, a value of this file needs 1"),
    ("array values too many", ARR + "real general\n1 1\n1\n2\n", "line 4: an entry beyond the 1"),
    ("non-square symmetric array", ARR + "real symmetric\n2 3\n1\n", "must be square"),
    ("comment before the banner", "% c\n" + COO + "real general\n1 1 1\n1 1 1\n", "line 1: the banner line"),
    ("no banner", "%%matrixmarket matrix coordinate real general\n1 1 1\n1 1 1\n", "line 1: the file does not begin"),
]


@pytest.mark.parametrize("text,fragment", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_faulty_files_are_refused_naming_the_line(tmp_path, text, fragment):
    path = write(tmp_path, text)

    with pytest.raises(ValueError) as err:
        sk.mmread(path)

    assert fragment in str(err.value) and str(path) in str(err.value)
    # scipy refuses them too (in its own words), but for an entry with
    # extra numbers, which it reads without them, and sizes past 2**31-1.
    if not ("1.5 2" in text or "4294967299" in text):
        with pytest.raises(Exception):
            scipy.io.mmread(str(path))


@pytest.mark.parametrize("rows", (2147483647, 2147483648, 4294967299, 9223372036854775807))
def test_mminfo_reads_sizes_exactly(tmp_path, rows):
    path = write(tmp_path, COO + f"real general\n{rows} 3 1\n1 1 1\n")
    array = write(tmp_path, ARR + f"real general\n{rows} {rows}\n", "a.mtx")

    assert sk.mminfo(path) == (rows, 3, 1, "coordinate", "real", "general")
    assert sk.mminfo(array)[:3] == (rows, rows, rows * rows)
    assert sk.mmread(path).shape == (rows, 3)
    if rows > 2**31 - 1:
        with pytest.raises(ValueError, match="at most 2\\*\\*31-1 rows and columns of an array file"):
            sk.mmread(array)


# (name, text, shape, rows, cols, index dtype): scipy's choice of the index
# type by the shape, and entries at the far ends of a size past 2**31-1.
INDEX_TYPES = [
    ("ordinary", COO + "real general\n3 4 2\n3 4 1.5\n1 1 2\n", (3, 4), [2, 0], [3, 0], np.int32),
    ("largest int32 size", COO + "real general\n2147483647 2147483647 1\n2147483647 1 1\n",
     (2**31 - 1, 2**31 - 1), [2**31 - 2], [0], np.int32),
    ("rows past 2**31", COO + "real general\n4294967299 3 2\n4294967299 3 1\n1 1 2\n",
     (4294967299, 3), [4294967298, 0], [2, 0], np.int64),
    ("columns past 2**31", COO + "pattern general\n2 2147483648 1\n2 2147483648\n",
     (2, 2**31), [1], [2**31 - 1], np.int64),
    ("symmetric past 2**63 / 2", COO + "real symmetric\n9223372036854775807 9223372036854775807 2\n"
     "9223372036854775807 1 1\n5 5 2\n", (2**63 - 1, 2**63 - 1), [2**63 - 2, 4, 0], [0, 4, 2**63 - 2], np.int64),
]


@pytest.mark.parametrize("text,shape,rows,cols,dtype", [c[1:] for c in INDEX_TYPES], ids=[c[0] for c in INDEX_TYPES])
def test_index_arrays_are_int32_where_the_sizes_fit_and_int64_past_them(tmp_path, text, shape, rows, cols, dtype):
    a = sk.mmread(write(tmp_path, text))

    assert a.shape == shape
    assert a.row.dtype == dtype and a.col.dtype == dtype
    assert a.row.tolist() == rows and a.col.tolist() == cols
    if dtype == np.int32:  # past them scipy.io's own reader wraps the indices
        same_coo(a, scipy.io.mmread(str(tmp_path / "m.mtx")))


def test_hostile_sources_and_targets(tmp_path):
    if os.path.exists("/dev/zero"):
        for read in (sk.mmread, sk.mminfo):
            with pytest.raises(ValueError, match="line 1"):
                read("/dev/zero")
    integers = sp.coo_matrix(np.arange(4).reshape(2, 2))
    if os.path.exists("/dev/full"):
        with pytest.raises(OSError) as err:
            sk.mmwrite("/dev/full", integers)
        assert err.value.mmio_code == MMIO_WRITE_FAILED
    with pytest.raises(OSError) as err:
        sk.mmwrite(tmp_path / "no" / "folder" / "i.mtx", integers)
    assert err.value.mmio_code == MMIO_WRITE_FAILED
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    text = ACCEPTED[0][1].encode()
    pid = os.fork()
    if pid == 0:  # the writing end of the pipe
        with open(fifo, "wb") as f:
            f.write(text)
        os._exit(0)
    try:
        same_result(sk.mmread(fifo), scipy.io.mmread(io.BytesIO(text)))
    finally:
        os.waitpid(pid, 0)


def large_text(entries=400000):
    rng = np.random.default_rng(8)
    i, j = rng.integers(1, 5001, entries), rng.integers(1, 5001, entries)
    v = rng.standard_normal(entries) * 10.0 ** rng.integers(-20, 20, entries)
    body = "\n".join(f"{a} {b} {c!r}" for a, b, c in zip(i.tolist(), j.tolist(), v.tolist()))
    return COO + f"real general\n% large\n5000 5000 {entries}\n" + body + "\n"


@pytest.fixture(scope="module")
def large():
    return large_text()


@pytest.mark.parametrize("threads", (1, 2))
def test_large_texts_read_the_same_at_every_thread_count(large, threads):
    # Past the size from which the reader cuts the text into pieces for threads.
    assert len(large) > 2 * (1 << 22)
    sk.set_num_threads(threads)
    try:
        narrow = sk.mmread(io.BytesIO(large.encode()))
        same_coo(narrow, scipy.io.mmread(io.StringIO(large)))
        # The same entries in a matrix with more columns than int32 counts.
        wide = sk.mmread(io.BytesIO(large.replace("5000 5000 400000", "5000 4294967299 400000").encode()))
        assert wide.shape == (5000, 4294967299) and wide.row.dtype == wide.col.dtype == np.int64
        same_coo(wide, sp.coo_matrix((narrow.data, (narrow.row.astype(np.int64), narrow.col.astype(np.int64))),
                                     shape=wide.shape))
        lines = large.split("\n")
        faults = [
            ("\n".join(lines[:-3] + ["1 1"] + lines[-2:]), f"line {len(lines) - 2}: holds 2 numbers"),
            ("\n".join(lines[:300000] + ["1 1 2.5x"] + lines[300001:]), "line 300001: '2.5x'"),
            (large + "1 1 1\n", f"line {len(lines)}: an entry beyond the 400000"),
            (large.replace("5000 5000 400000", "5000 5000 400001"), "ends after 400000 of the 400001"),
        ]
        for text, fragment in faults:
            with pytest.raises(ValueError) as err:
                sk.mmread(io.BytesIO(text.encode()))
            assert fragment in str(err.value)
    finally:
        sk.set_num_threads(None)
