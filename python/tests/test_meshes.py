"""Meshes as numpy arrays: the committed mesh without copying, any (n, 3, 3) array taken, files."""

import gc

import numpy as np
import pytest

import kol
from conftest import FIVE_HANDLERS


def test_committed_mesh_is_a_read_only_view_whose_base_is_the_mesh(planar):
    mesh = planar.mesh
    assert (mesh.shape, mesh.dtype) == ((16, 3, 3), np.float32)
    assert isinstance(mesh.base, kol.Mesh) and mesh.base.triangle_count == 16
    assert not mesh.flags.writeable and mesh.flags.c_contiguous
    # Every look is a view of the same soup: no copy.
    assert np.shares_memory(mesh, planar.mesh)
    assert np.shares_memory(mesh, np.asarray(mesh.base))
    with pytest.raises(ValueError):
        mesh[0, 0, 0] = 1.0


def test_a_view_keeps_its_mesh_when_the_osteotomy_changes_or_goes(planar):
    view = planar.mesh
    expected = view.copy()
    planar.move_handler("C", (30, 25, 12))
    planar.commit()
    assert not np.array_equal(planar.mesh, expected)
    planar.restore(kol.Osteotomy.create(FIVE_HANDLERS, 1.5).snapshot())
    del planar
    gc.collect()
    np.testing.assert_array_equal(view, expected)


def test_a_plan_saved_while_viewed_leaves_the_view_as_it_was(planar, tmp_path):
    view = planar.mesh
    expected = view.copy()
    kol.Plan([planar]).save(tmp_path / "plan.xml")
    np.testing.assert_array_equal(view, expected)
    assert kol.Plan.open(tmp_path / "plan.xml")[0].difference(planar) == ""


@pytest.mark.parametrize("convert", [
    lambda m: m.astype(np.float64),
    lambda m: m.tolist(),
    lambda m: np.asfortranarray(m),
    lambda m: np.repeat(m, 2, axis=0)[::2],
    lambda m: m.base,
], ids=["float64", "nested lists", "Fortran order", "strided", "kol.Mesh"])
def test_any_array_of_triangles_is_taken_as_a_mesh(planar, convert):
    imported = kol.Osteotomy("Imported", FIVE_HANDLERS, convert(planar.mesh), 1.5)
    np.testing.assert_array_equal(imported.mesh, planar.mesh)
    # The osteotomy has a mesh of its own, never the caller's memory.
    assert not np.shares_memory(imported.mesh, planar.mesh)


def test_a_mesh_is_shared_only_where_an_array_views_one_whole(planar):
    view = planar.mesh
    assert np.shares_memory(np.asarray(kol.Mesh(view)), view)
    assert not np.shares_memory(np.asarray(kol.Mesh(view[:8])), view)
    assert not np.shares_memory(np.asarray(kol.Mesh(view.copy())), view)
    assert kol.Mesh(view[:8]).triangle_count == 8


@pytest.mark.parametrize("bad, error, message", [
    (np.zeros((4, 3)), ValueError, "got shape (4, 3)"),
    (np.zeros((2, 3, 2)), ValueError, "got shape (2, 3, 2)"),
    (np.zeros(9), ValueError, "got shape (9,)"),
    ("triangles", TypeError, "got str"),
    ([[1, 2, 3]], ValueError, "got shape (1, 3)"),
], ids=["two axes", "two coordinates", "flat", "text", "one corner"])
def test_other_arrays_are_refused(bad, error, message):
    with pytest.raises(error) as refused:
        kol.Mesh(bad)
    assert str(refused.value).startswith("mesh: expected an array of shape (n, 3, 3)")
    assert message in str(refused.value)


@pytest.mark.parametrize("extension", ["stl", "ply", "obj"])
def test_mesh_files_round_trip_bit_for_bit(tmp_path, extension):
    rng = np.random.default_rng(7)
    mesh = rng.normal(size=(50, 3, 3)).astype(np.float32)
    mesh[0, 0] = (-0.0, 1e-40, 3.4e38)  # signed zero, a denormal, a large float
    path = tmp_path / f"mesh.{extension}"
    kol.write_mesh(path, mesh)
    read = kol.read_mesh(path)
    assert isinstance(read.base, kol.Mesh) and not read.flags.writeable
    assert read.tobytes() == mesh.tobytes()


def test_an_empty_mesh_is_an_empty_array_of_its_mesh():
    empty = kol.Osteotomy("Imported", FIVE_HANDLERS, np.zeros((0, 3, 3)), 1.0)
    assert empty.mesh.shape == (0, 3, 3) and isinstance(empty.mesh.base, kol.Mesh)
    assert not empty.is_valid
    assert empty.bounding_box[0][0] == 0.0  # only the handlers: x from 0 to 20
