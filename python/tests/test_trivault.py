"""The trivault module against the library it wraps: archives, parts, meshes and errors."""

import struct
import threading

import numpy as np
import pytest

import trivault

try:
    import trimesh
except ImportError:  # Debian 12 has no python3-trimesh: the round trips use numpy alone
    trimesh = None

# A closed tetrahedron, outward facing: volume 1000 / 6.
TETRA_VERTICES = np.array([[0, 0, 0], [10, 0, 0], [0, 10, 0], [0, 0, 10]], dtype=np.float64)
TETRA_FACES = np.array([[0, 2, 1], [0, 1, 3], [1, 2, 3], [0, 3, 2]], dtype=np.uint32)


def triangles(vertices, faces):
    """The facets as corner coordinates in cyclic order, whatever the vertex numbering."""
    out = []
    for face in np.asarray(faces):
        corners = [tuple(float(c) for c in vertices[i]) for i in face]
        k = corners.index(min(corners))
        out.append(tuple(corners[k:] + corners[:k]))
    return sorted(out)


def write_stl(path, vertices, faces):
    with open(path, "wb") as f:
        f.write(b"\0" * 80 + struct.pack("<I", len(faces)))
        for face in faces:
            f.write(struct.pack("<3f", 0, 0, 0))
            for i in face:
                f.write(struct.pack("<3f", *vertices[i]))
            f.write(b"\0\0")


@pytest.fixture
def archive_path(tmp_path):
    return tmp_path / "parts.vnx"


def test_a_mesh_added_from_arrays_reads_back_after_a_save(archive_path):
    a = trivault.open(archive_path, create=True)
    assert a.add_mesh("gear", TETRA_VERTICES + 2.5, TETRA_FACES) == "gear"
    assert a.add_mesh("gear", TETRA_VERTICES.tolist(), TETRA_FACES.tolist()) == "gear (2)"
    assert a.modified
    a.save()
    assert not a.modified

    b = trivault.open(str(archive_path))
    assert [p.name for p in b.parts] == ["gear", "gear (2)"]
    assert len(b) == 2 and "GEAR" in b and "bolt" not in b
    part = b["gear"]
    assert (part.triangles, part.vertices) == (4, 4)
    assert part.volume == pytest.approx(1000 / 6)
    assert part.bounds == ((2.5, 2.5, 2.5), (12.5, 12.5, 12.5))
    assert part.packed_size > 0

    m = part.mesh()
    assert m.vertices.dtype == np.float64 and m.vertices.shape == (4, 3)
    assert m.faces.dtype == np.uint32 and m.faces.shape == (4, 3)
    assert triangles(m.vertices, m.faces) == triangles(TETRA_VERTICES + 2.5, TETRA_FACES)
    # Views of the mesh's own buffers, which they keep alive.
    vertices = m.vertices
    assert not vertices.flags.owndata and vertices.base is not None
    del m
    assert vertices[:, 0].max() == 12.5

    grid = part.mesh(grid=True)
    assert grid.vertices.dtype == np.int32
    np.testing.assert_array_equal(grid.vertices, b["gear"].mesh().vertices * trivault.GRID_SCALE)


def test_a_file_adds_the_same_mesh_as_its_arrays(tmp_path, archive_path):
    stl = tmp_path / "bracket.stl"
    write_stl(stl, TETRA_VERTICES, TETRA_FACES)
    a = trivault.open(archive_path, create=True)
    assert a.add(stl) == "bracket"
    from_file = a["bracket"].mesh()
    name = a.add_mesh("bracket", from_file.vertices, from_file.faces)
    again = a[name].mesh()
    assert triangles(again.vertices, again.faces) == triangles(from_file.vertices, from_file.faces)
    assert triangles(from_file.vertices, from_file.faces) == triangles(TETRA_VERTICES, TETRA_FACES)


@pytest.mark.skipif(trimesh is None, reason="trimesh is not installed")
def test_a_round_trip_through_trimesh(archive_path):
    box = trimesh.creation.box(extents=(2, 3, 4))
    a = trivault.open(archive_path, create=True)
    a.add_mesh("box", box.vertices, box.faces)
    a.save()
    m = trivault.open(archive_path)["box"].mesh()
    back = trimesh.Trimesh(m.vertices, m.faces, process=False)
    assert back.is_watertight
    assert back.volume == pytest.approx(24)
    assert triangles(m.vertices, m.faces) == triangles(box.vertices, box.faces)


def test_remove_and_rename_change_the_saved_archive(archive_path):
    a = trivault.open(archive_path, create=True)
    for name in ("gear", "bolt", "nut"):
        a.add_mesh(name, TETRA_VERTICES, TETRA_FACES)
    a.remove("gear")
    a.rename("bolt", "screw")
    a.save()
    assert sorted(trivault.open(archive_path).names) == ["nut", "screw"]


@pytest.mark.parametrize(
    "call, error, says",
    [
        (lambda a: a["gear"], KeyError, "no part named gear"),
        (lambda a: a.remove("gear"), KeyError, "no part named gear"),
        (lambda a: a.rename("nut", "Nut2") or a.rename("Nut2", "screw"), ValueError, "already"),
        (lambda a: a.add_mesh("x", TETRA_VERTICES, [[0, 1, 9]]), ValueError, "refers to vertex 9"),
        (lambda a: a.add_mesh("x", [[0, 0, np.nan]] * 3, [[0, 1, 2]]), ValueError, "vertex 0"),
        (lambda a: a.add_mesh("x", TETRA_VERTICES, [0, 1, 2]), ValueError, "shape (n, 3)"),
        (lambda a: a.add_mesh("x", TETRA_VERTICES, [[0, 1, 2.5]]), ValueError, "integer"),
        (lambda a: a.add_mesh("x", TETRA_VERTICES, [[0, 1, -1]]), ValueError, "negative"),
        (lambda a: a.add("missing.stl"), OSError, "missing.stl"),
        (lambda a: a.add(__file__), trivault.UnsupportedError, "test_trivault.py"),
    ],
)
def test_errors_are_python_exceptions_that_name_the_cause(archive_path, call, error, says):
    a = trivault.open(archive_path, create=True)
    a.add_mesh("nut", TETRA_VERTICES, TETRA_FACES)
    a.add_mesh("screw", TETRA_VERTICES, TETRA_FACES)
    with pytest.raises(error) as caught:
        call(a)
    assert says in str(caught.value)
    assert isinstance(caught.value, (trivault.Error, ValueError))
    assert sorted(p.lower() for p in a.names) >= ["nut", "screw"]


def test_opening_a_file_that_is_missing_or_not_an_archive(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        trivault.open(tmp_path / "none.vnx")
    assert "none.vnx" in str(missing.value)
    assert isinstance(missing.value, trivault.Error)
    garbage = tmp_path / "garbage.vnx"
    garbage.write_bytes(b"not an archive at all")
    with pytest.raises(trivault.CorruptError, match="garbage.vnx"):
        trivault.open(garbage)


def test_a_save_over_another_writers_change_is_refused(archive_path):
    first = trivault.open(archive_path, create=True)
    second = trivault.open(archive_path, create=True)
    first.add_mesh("first", TETRA_VERTICES, TETRA_FACES)
    second.add_mesh("second", TETRA_VERTICES, TETRA_FACES)
    first.save()
    with pytest.raises(trivault.BusyError, match="parts.vnx"):
        second.save()
    assert trivault.open(archive_path).names == ["first"]


def test_threads_work_on_archives_side_by_side(tmp_path):
    # The interpreter lock is let go while the library works; one archive is shared by two
    # threads (its own lock keeps them apart) and others are used alone.
    shared = trivault.open(tmp_path / "shared.vnx", create=True)
    failures = []

    def work(k):
        try:
            own = trivault.open(tmp_path / f"own{k}.vnx", create=True)
            for i in range(10):
                own.add_mesh(f"p{i}", TETRA_VERTICES + i, TETRA_FACES)
                shared.add_mesh(f"t{k}-{i}", TETRA_VERTICES + i, TETRA_FACES)
            own.save()
            assert len(trivault.open(tmp_path / f"own{k}.vnx").parts) == 10
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures
    shared.save()
    assert len(trivault.open(tmp_path / "shared.vnx").names) == 30
