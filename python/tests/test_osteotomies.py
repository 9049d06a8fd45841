"""Osteotomies from Python: creation by the planner, the two phases of editing, snapshots."""

import math

import numpy as np
import pytest

import kol
from conftest import FIVE_HANDLERS


def test_create_plans_the_cut_with_the_registered_planner(planar):
    assert kol.planner_types() == ["Planar"]
    assert planar.type == "Planar"
    assert planar.handlers == FIVE_HANDLERS
    assert planar.thickness == 1.5
    assert (planar.pending_handler, planar.pending_thickness) == (None, None)
    assert planar.is_clean and planar.is_valid
    assert planar.triangle_count == 16 == planar.mesh.shape[0]
    # The box of the committed mesh and the handlers: the slab reaches half the thickness beyond them.
    (lo, hi) = planar.bounding_box
    assert lo[2] < 10.0 - 0.7 and hi[2] > 12.0 + 0.7
    assert np.all(planar.mesh.reshape(-1, 3).min(axis=0) >= np.array(lo) - 1e-6)


def test_handlers_are_listed_in_natural_name_order():
    ring = {f"H{k}": (10 * math.cos(k / 2), 10 * math.sin(k / 2), 0.0) for k in (1, 2, 10, 11, 12, 3)}
    osteotomy = kol.Osteotomy.create(ring, 1.0)
    assert list(osteotomy.handlers) == ["H1", "H2", "H3", "H10", "H11", "H12"]


def test_move_is_pending_until_commit_recomputes_the_cut(planar):
    committed = planar.mesh.copy()
    planar.move_handler("C", (24, 22, 12))
    assert planar.pending_handler == ("C", (24.0, 22.0, 12.0))
    assert planar.handlers["C"] == (20.0, 20.0, 12.0)
    assert not planar.is_clean
    np.testing.assert_array_equal(planar.mesh, committed)  # the last commit's mesh meanwhile

    planar.move_handler("C", (25, 22, 12))  # the same handler again replaces its pending move
    planar.commit()
    assert planar.is_clean and planar.handlers["C"] == (25.0, 22.0, 12.0)
    assert not np.array_equal(planar.mesh, committed)
    # The recomputed cut is the planner's for the new handlers.
    again = kol.Osteotomy.create(planar.handlers, 1.5)
    assert planar.difference(again) == ""


def test_thickness_is_pending_then_committed(planar):
    planar.set_thickness(2.5)
    assert (planar.thickness, planar.pending_thickness) == (1.5, 2.5)
    planar.commit()
    assert (planar.thickness, planar.pending_thickness) == (2.5, None)
    assert planar.difference(kol.Osteotomy.create(FIVE_HANDLERS, 2.5)) == ""


def test_discard_leaves_the_committed_osteotomy_bit_for_bit(planar):
    before = planar.copy()
    assert planar.discard() is False  # nothing pending
    planar.move_handler("A", (-1, -1, 10))
    planar.set_thickness(3)
    assert planar.discard() is True
    assert planar.difference(before) == ""


@pytest.mark.parametrize("edit, handlers", [
    (lambda o: o.add_handler("F", (-4, 10, 10.5)), {**FIVE_HANDLERS, "F": (-4.0, 10.0, 10.5)}),
    (lambda o: o.remove_handler("D"), {k: v for k, v in FIVE_HANDLERS.items() if k != "D"}),
    (lambda o: o.rename_handler("E", "E2"),
     {**{k: v for k, v in FIVE_HANDLERS.items() if k != "E"}, "E2": FIVE_HANDLERS["E"]}),
], ids=["add", "remove", "rename"])
def test_handler_edits_commit_at_once_with_a_recomputed_cut(planar, edit, handlers):
    edit(planar)
    assert planar.is_clean
    assert planar.handlers == handlers
    assert planar.difference(kol.Osteotomy.create(handlers, 1.5)) == ""


def test_a_type_without_planner_commits_the_mesh_it_is_given():
    box = kol.Osteotomy.create(FIVE_HANDLERS, 1.5).mesh
    imported = kol.Osteotomy("Imported", FIVE_HANDLERS, box, 1.5)
    imported.move_handler("A", (1, 1, 10))
    shifted = box + np.float32(1.0)
    imported.commit(mesh=shifted)
    np.testing.assert_array_equal(imported.mesh, shifted)
    assert imported.handlers["A"] == (1.0, 1.0, 10.0)


def test_copy_is_independent(planar):
    planar.move_handler("B", (21, 0, 12))
    twin = planar.copy()
    assert twin.difference(planar) == ""
    twin.commit()
    assert planar.pending_handler == ("B", (21.0, 0.0, 12.0))
    assert twin.is_clean


def test_snapshot_restores_the_whole_state_once(planar):
    planar.move_handler("C", (27, 15, 46))
    expected = planar.copy()
    snapshot = planar.snapshot()
    assert (snapshot.type, snapshot.applied) == ("Planar", False)
    planar.commit()
    planar.set_thickness(5)
    planar.restore(snapshot)
    assert snapshot.applied
    assert planar.difference(expected) == ""
    with pytest.raises(RuntimeError, match="Trying to apply empty snapshot"):
        planar.restore(snapshot)
    assert planar.difference(expected) == ""


def test_snapshot_of_another_type_is_refused_and_stays_usable(planar):
    imported = kol.Osteotomy("Imported", FIVE_HANDLERS, planar.mesh, 1.5)
    snapshot = imported.snapshot()
    before = planar.copy()
    with pytest.raises(RuntimeError, match="inconsistent snapshot"):
        planar.restore(snapshot)
    assert planar.difference(before) == "" and not snapshot.applied
    imported.set_thickness(4)
    imported.restore(snapshot)
    assert imported.pending_thickness is None
