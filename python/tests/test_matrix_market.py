"""Matrix Market reading and writing of the module against scipy.io, and the
errors that carry the mmio result codes."""
import glob
import gzip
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
        if info[4] == "integer":
            with pytest.raises(ValueError) as err:
                sk.mmread(path)
            assert err.value.mmio_code == MMIO_BAD_TYPE
            continue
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
    os.rename("stdout", "stdin")

    assert sk.mmread("stdin").toarray().tolist() == [[1, 0], [0, 1]]


BAD_FILES = [
    # (name, content, exception, code)
    ("empty", "", ValueError, MMIO_SHORT_INPUT),
    ("no banner", "%%matrixmarket matrix coordinate real general\n1 1 1\n1 1 1\n", ValueError, MMIO_NO_BANNER),
    ("array", "%%MatrixMarket matrix array real general\n1 1\n1\n", ValueError, MMIO_BAD_TYPE),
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
    with pytest.raises(ValueError, match=r"entry 1 is \(3, 1\), outside the 2 x 2 matrix"):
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


def test_mmwrite_takes_sparse_matrices_only(tmp_path):
    with pytest.raises(TypeError, match="scipy.sparse matrix"):
        sk.mmwrite(tmp_path / "d.mtx", np.eye(2))
