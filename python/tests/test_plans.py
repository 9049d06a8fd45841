"""Plan files: made in Python and read by the osteotomy tool bit for bit, and back; the plan lock."""

import pytest

import kol
from conftest import FIVE_HANDLERS

HANDLER_ARGUMENTS = ["--handler", "A=0,0,10", "--handler", "B=20,0,12", "--handler", "C=20,20,12",
                     "--handler", "D=10,8,11", "--handler", "E=0,20,10"]


def test_a_plan_made_in_python_is_the_tools_plan_byte_for_byte(tmp_path, tool):
    kol.Plan([kol.Osteotomy.create(FIVE_HANDLERS, 1.5)]).save(tmp_path / "python.xml")
    tool("create", "-o", tmp_path / "tool.xml", "--type", "Planar", *HANDLER_ARGUMENTS, "--thickness", "1.5")
    assert (tmp_path / "python.xml").read_bytes() == (tmp_path / "tool.xml").read_bytes()


def test_the_tool_reads_what_python_wrote_exactly(tmp_path, tool):
    first = kol.Osteotomy.create(FIVE_HANDLERS, 1.5)
    second = kol.Osteotomy.create({"P1": (0.1, 0.2, 0.3), "P2": (10, 0, 1e-7), "P3": (0, 10, -0.0)}, 0.25)
    second.move_handler("P2", (10.5, 1 / 3, 2))
    second.set_thickness(0.75)
    path = tmp_path / "plan.xml"
    kol.Plan([first, second]).save(path)

    shown = tool.json("show", path)["osteotomies"]
    for osteotomy, report in zip((first, second), shown):
        assert [(h["name"], tuple(h["position"])) for h in report["handlers"]] == list(osteotomy.handlers.items())
        assert report["thickness"] == osteotomy.thickness
        assert report["triangles"] == osteotomy.triangle_count
        assert report["valid"] == osteotomy.is_valid
        box = report["boundingBox"]
        assert (tuple(box["min"]), tuple(box["max"])) == osteotomy.bounding_box
    assert shown[1]["pending"] == {"handler": {"name": "P2", "position": [10.5, 1 / 3, 2.0]}, "thickness": 0.75}
    tool("export", path, "--index", "0", "-o", tmp_path / "cut.stl")
    assert kol.read_mesh(tmp_path / "cut.stl").tobytes() == first.mesh.tobytes()


def test_python_reads_the_tools_edits(tmp_path, tool):
    path = tmp_path / "plan.xml"
    tool("create", "-o", path, "--type", "Planar", *HANDLER_ARGUMENTS, "--thickness", "1.5")
    tool("move", path, "C=24,22,12")
    (osteotomy,) = kol.Plan.open(path)
    assert osteotomy.pending_handler == ("C", (24.0, 22.0, 12.0))
    osteotomy.commit()
    tool("commit", path)
    assert kol.Plan.open(path)[0].difference(osteotomy) == ""


def test_edit_saves_when_the_block_ends_well_and_only_then(tmp_path):
    path = tmp_path / "plan.xml"
    kol.Plan([kol.Osteotomy.create(FIVE_HANDLERS, 1.5)]).save(path)
    original = path.read_bytes()
    with pytest.raises(KeyError):
        with kol.Plan.edit(path) as plan:
            plan[0].set_thickness(3)
            raise KeyError("changed my mind")
    assert path.read_bytes() == original
    with kol.Plan.edit(path) as plan:
        plan[0].set_thickness(3)
        plan.add(kol.Osteotomy.create(FIVE_HANDLERS, 2))
    reread = kol.Plan.open(path)
    assert [o.pending_thickness for o in reread] == [3.0, None] and len(reread) == 2


def test_the_lock_keeps_another_writer_out_while_a_plan_is_edited(tmp_path, tool):
    path = tmp_path / "plan.xml"
    kol.Plan([kol.Osteotomy.create(FIVE_HANDLERS, 1.5)]).save(path)
    with kol.Plan.edit(path) as plan:
        assert (tmp_path / "plan.xml.lock").exists()
        with pytest.raises(TimeoutError) as busy:
            kol.Plan().save(path, timeout=0.2)
        assert busy.value.filename == str(path)
        assert "another command is changing this plan" in str(busy.value)
        moved = tool("move", path, "A=1,1,10", check=False)  # waits its five seconds, then gives up
        assert moved.returncode == 1
        assert moved.stderr == (f"osteotomy: {path}: another command is changing this plan; try again when it "
                                "has finished\n")
        plan.save(path)  # the plan's own lock: saved at once
    assert not (tmp_path / "plan.xml.lock").exists()
    tool("move", path, "A=1,1,10")


def test_a_plan_lists_and_shares_its_osteotomies(tmp_path):
    first, second = kol.Osteotomy.create(FIVE_HANDLERS, 1.5), kol.Osteotomy.create(FIVE_HANDLERS, 2)
    plan = kol.Plan([first])
    plan.add(second)
    with pytest.raises(ValueError, match="in the plan already"):
        plan.add(first)
    assert list(plan) == [first, second] and plan[-1] is second and len(plan) == plan.object_count == 2
    second.set_thickness(4)  # shared, not copied
    plan.save(tmp_path / "plan.xml")
    assert kol.Plan.open(tmp_path / "plan.xml")[1].pending_thickness == 4.0
    plan.remove(first)
    assert plan.osteotomies == [second]
    with pytest.raises(IndexError, match="plan index 1 is out of range; the plan holds 1 osteotomy"):
        plan[1]
    assert first.is_valid  # still the caller's
