"""The bone cut from Python: fragments as arrays with volumes that add up, as the tool cuts."""

import numpy as np
import pytest

import kol
from conftest import mesh_volume, square_handlers


@pytest.fixture(scope="module")
def bone():
    return kol.capsule_bone(length=100, radius=10, segments=32, shaft_rings=10, cap_rings=6)


def test_a_cut_across_the_bone_separates_it_and_the_volumes_add_up(bone):
    cut = kol.Osteotomy.create(square_handlers(40.0), 2.0).cut(bone)
    assert cut.separates and len(cut.fragments) == 2 and cut.bone_solids == 1
    assert cut.bone_triangles == bone.shape[0]
    total = sum(piece.volume for piece in cut.fragments) + cut.removed.volume
    assert abs(total - cut.bone_volume) <= 1e-9 * cut.bone_volume
    assert cut.volume_mismatch <= 1e-9
    assert abs(cut.bone_volume - mesh_volume(bone)) <= 1e-6 * cut.bone_volume
    # Largest first; each piece a closed solid whose own volume is the one reported (to float rounding).
    assert cut.fragments[0].volume >= cut.fragments[1].volume
    for piece in (*cut.fragments, cut.removed):
        assert isinstance(piece.mesh.base, kol.Mesh) and piece.mesh.shape == (piece.triangle_count, 3, 3)
        assert abs(mesh_volume(piece.mesh) - piece.volume) <= 1e-5 * piece.volume
    # The slab 2 mm thick across the full section removes about its disc of bone.
    assert abs(cut.removed.volume - 2.0 * np.pi * 10 ** 2) < 0.02 * cut.removed.volume


def test_python_cuts_as_the_tool_does(tmp_path, tool, bone):
    kol.write_mesh(tmp_path / "bone.stl", bone)
    osteotomy = kol.Osteotomy.create(square_handlers(30.0), 1.5)
    kol.Plan([osteotomy]).save(tmp_path / "plan.xml")
    report = tool.json("cut", tmp_path / "plan.xml", tmp_path / "bone.stl", "-o", tmp_path / "cut")
    cut = osteotomy.cut(tmp_path / "bone.stl")
    assert report["bone"]["volume"] == cut.bone_volume
    assert [f["volume"] for f in report["fragments"]] == [piece.volume for piece in cut.fragments]
    assert report["removed"]["volume"] == cut.removed.volume and report["separates"] == cut.separates
    for file, piece in zip(report["fragments"], cut.fragments):
        assert kol.read_mesh(file["file"]).tobytes() == piece.mesh.tobytes()


def test_a_bone_array_and_its_file_cut_alike(tmp_path, bone):
    osteotomy = kol.Osteotomy.create(square_handlers(70.0), 3.0)
    kol.write_mesh(tmp_path / "bone.ply", bone)
    from_file, from_array = osteotomy.cut(str(tmp_path / "bone.ply")), osteotomy.cut(bone.astype(np.float64))
    assert [p.volume for p in from_file.fragments] == [p.volume for p in from_array.fragments]
    assert from_file.removed.mesh.tobytes() == from_array.removed.mesh.tobytes()


def test_a_cut_that_misses_removes_nothing(bone):
    cut = kol.Osteotomy.create(square_handlers(200.0), 2.0).cut(bone)
    assert not cut.separates and len(cut.fragments) == 1
    assert cut.removed.triangle_count == 0 and cut.removed.volume == 0.0
    assert cut.removed.mesh.shape == (0, 3, 3)
    assert cut.fragments[0].volume == pytest.approx(cut.bone_volume, rel=1e-12)


def test_a_bone_that_is_not_closed_is_refused(bone, tmp_path):
    osteotomy = kol.Osteotomy.create(square_handlers(40.0), 2.0)
    with pytest.raises(ValueError, match=r"^the bone is not closed: \d+ boundary edges"):
        osteotomy.cut(bone[1:])
    kol.write_mesh(tmp_path / "open.stl", bone[1:])
    with pytest.raises(ValueError, match=rf"^{tmp_path / 'open.stl'}: the bone is not closed"):
        osteotomy.cut(tmp_path / "open.stl")
