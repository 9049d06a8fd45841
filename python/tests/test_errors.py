"""Refusals: ValueError for an invalid value, RuntimeError for a broken calling contract, OSError
naming the file for files; the messages are the library's and the modules' own, and nothing changes."""

import errno
import re
import threading

import numpy as np
import pytest

import kol
from conftest import FIVE_HANDLERS

LIBRARY_THICKNESS = ("Incorrect value of thickness: 0.0005. Value of thickness should be greater or "
                     "equal 0.001 mm.")

# (name, edit of a clean planar osteotomy, exception, message as a regular expression)
REFUSED_EDITS = [
    ("thickness below the minimum", lambda o: o.set_thickness(0.0005), ValueError, re.escape(LIBRARY_THICKNESS)),
    ("thickness NaN", lambda o: o.set_thickness(float("nan")), ValueError, "^Incorrect value of thickness: nan"),
    ("move of an unknown handler", lambda o: o.move_handler("G", (1, 2, 3)), ValueError,
     re.escape("the osteotomy has no handler G (it has A, B, C, D, E)")),
    ("coordinate not finite", lambda o: o.move_handler("A", (0, float("inf"), 0)), ValueError,
     re.escape("handler A: coordinate y (inf) is not a finite number")),
    ("point of two numbers", lambda o: o.move_handler("A", (0, 1)), ValueError,
     re.escape("handler A: expected a point (x, y, z), got 2 coordinates")),
    ("point that is text", lambda o: o.move_handler("A", "0,1,2"), TypeError, "expected a point"),
    ("second pending handler", lambda o: (o.move_handler("A", (0, 0, 9)), o.move_handler("B", (0, 0, 9))),
     RuntimeError, "^Osteotomy: Multiple pending handlers editing.$"),
    ("handler edit while an edit is pending", lambda o: (o.move_handler("A", (0, 0, 9)), o.remove_handler("C")),
     RuntimeError, "pending edits; commit or discard them first"),
    ("add of a handler it has", lambda o: o.add_handler("A", (5, 5, 5)), ValueError,
     "the osteotomy already has a handler A"),
    ("remove below three", lambda o: (o.remove_handler("D"), o.remove_handler("A"), o.remove_handler("B")),
     ValueError, "removing handler B would leave 2 handlers; a cut needs at least 3"),
    ("rename to an empty name", lambda o: o.rename_handler("A", " "), ValueError,
     "the new name of handler A is empty"),
    ("commit of a cut the planner cannot make", lambda o: (o.move_handler("C", FIVE_HANDLERS["A"]), o.commit()),
     ValueError, "^the polygon of the handlers in natural name order folds back at handler B$"),
    ("mesh of the wrong shape", lambda o: o.commit(mesh=np.zeros((4, 3))), ValueError,
     re.escape("mesh: expected an array of shape (n, 3, 3), n triangles of three corners (x, y, z); got shape (4, 3)")),
    ("cut while an edit is pending", lambda o: (o.set_thickness(2), o.cut(kol.capsule_bone())), RuntimeError,
     re.escape("pending edit (thickness); commit() recomputes its cut")),
]


@pytest.mark.parametrize("edit, error, message", [case[1:] for case in REFUSED_EDITS],
                         ids=[case[0] for case in REFUSED_EDITS])
def test_refused_edits_change_nothing_past_the_refusal(planar, edit, error, message):
    announced = []
    with planar.observe(lambda kind: announced.append(planar.copy()), kinds="GeometryChanged"):
        with pytest.raises(error, match=message):
            edit(planar)
    # What the steps before the refused one changed was announced; the refusal itself changes nothing.
    expected = announced[-1] if announced else kol.Osteotomy.create(FIVE_HANDLERS, 1.5)
    assert planar.difference(expected) == ""


@pytest.mark.parametrize("call, message", [
    (lambda: kol.Osteotomy.create({"A": (0, 0, 0), "B": (1, 0, 0), "C": (2, 0, 0)}, 1.0),
     "the handlers lie on one line; they must span a polygon"),
    (lambda: kol.Osteotomy.create(FIVE_HANDLERS, 1.5, type="Wedge"),
     'there is no planning tool for the type "Wedge" (only "Planar")'),
    (lambda: kol.Osteotomy.create({"": (0, 0, 0), "B": (1, 0, 0), "C": (0, 1, 0)}, 1.0), "a handler name is empty"),
    (lambda: kol.Osteotomy("Imported", FIVE_HANDLERS, np.zeros((0, 3, 3)), 0.0005), LIBRARY_THICKNESS),
    (lambda: kol.Osteotomy("Imported", FIVE_HANDLERS, None, 1.0), "mesh: expected an array of shape (n, 3, 3) "
                                                                   "of numbers, got NoneType"),
    (lambda: kol.Osteotomy("Imported", FIVE_HANDLERS, np.zeros((0, 3, 3)), 1).commit(), "which has no planning tool"),
], ids=["handlers on one line", "type without planner", "empty handler name", "thickness", "no mesh",
        "commit without planner or mesh"])
def test_refused_creations(call, message):
    with pytest.raises((ValueError, TypeError)) as refused:
        call()
    assert message in str(refused.value)


def test_synchronous_center_belongs_to_the_thread_that_observes_first(planar):
    planar.observe(lambda kind: None).cancel()  # this thread owns the synchronous center now
    raised = []

    def elsewhere():
        try:
            planar.observe(lambda kind: None)
        except RuntimeError as error:
            raised.append(str(error))

    thread = threading.Thread(target=elsewhere)
    thread.start()
    thread.join()
    assert len(raised) == 1
    # Deferred observers may come from any thread.
    thread = threading.Thread(target=lambda: planar.observe(lambda kind: None, deferred=True).cancel())
    thread.start()
    thread.join()


# File errors: (name, how the file is made, call, exception, message)
def _damaged_plan(path):
    path.write_text('<?xml version="1.0"?>\n<KolProject formatVersion="1">\n<Osteotomy>\n</KolProjec>\n')


def _damaged_stl(path):
    path.write_text("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 nan\n")


FILE_ERRORS = [
    ("missing plan", None, lambda p: kol.Plan.open(p), FileNotFoundError, "no such plan file"),
    ("plan that is a directory", lambda p: p.mkdir(), lambda p: kol.Plan.open(p), kol.PlanFileError,
     "not a plan file (a directory or device)"),
    ("damaged plan", _damaged_plan, lambda p: kol.Plan.open(p), kol.PlanFileError, ":4:"),
    ("missing mesh", None, lambda p: kol.read_mesh(p.with_suffix(".stl")), FileNotFoundError, "no such file"),
    ("damaged mesh", _damaged_stl, lambda p: kol.read_mesh(p), kol.MeshFileError, ""),
    ("mesh of an unknown format", None, lambda p: kol.write_mesh(p.with_suffix(".vtk"), np.zeros((1, 3, 3))),
     kol.MeshFileError, "unknown mesh format; use .stl, .ply, .obj or .3mf"),
    ("mesh that no file can hold", None,
     lambda p: kol.write_mesh(p.with_suffix(".stl"), np.full((2, 3, 3), np.nan)), kol.MeshFileError,
     "triangle 1 has a corner that is not a finite number"),
    ("plan in a missing folder", None, lambda p: kol.Plan().save(p.parent / "no" / "plan.xml", timeout=0),
     OSError, "no"),
    ("bone file missing", None, lambda p: kol.Osteotomy.create(FIVE_HANDLERS, 1).cut(p.with_suffix(".ply")),
     FileNotFoundError, "no such file"),
]


@pytest.mark.parametrize("make, call, error, message", [case[1:] for case in FILE_ERRORS],
                         ids=[case[0] for case in FILE_ERRORS])
def test_file_errors_name_the_file(tmp_path, make, call, error, message):
    path = tmp_path / ("damaged.stl" if make is _damaged_stl else "plan.xml")
    if make is not None:
        make(path)
    with pytest.raises(error) as refused:
        call(path)
    assert isinstance(refused.value, OSError)
    assert message in str(refused.value)
    assert refused.value.filename and str(tmp_path) in refused.value.filename


def test_damaged_plan_says_line_and_column(tmp_path):
    path = tmp_path / "damaged.xml"
    _damaged_plan(path)
    with pytest.raises(kol.PlanFileError) as refused:
        kol.Plan.open(path)
    error = refused.value
    assert (error.filename, error.line) == (str(path), 4) and error.column > 0
    assert str(error).startswith(f"{path}:4:{error.column}: ")


def test_missing_file_has_its_errno(tmp_path):
    with pytest.raises(FileNotFoundError) as refused:
        kol.Plan.open(tmp_path / "missing.xml")
    assert refused.value.errno == errno.ENOENT
    assert str(refused.value) == f"[Errno {errno.ENOENT}] no such plan file: '{tmp_path / 'missing.xml'}'"
