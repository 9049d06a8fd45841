"""The README's example: a batch over a folder of bones, cut at a fraction of their length, as CSV."""

import csv
import doctest
import math
import pathlib
import subprocess
import sys

import kol

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "cut_bones.py"
README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
# (file, shaft length, radius, bottom of the shaft): three bones, and one that is not closed.
BONES = [("femur.stl", 400.0, 14.0, 0.0), ("radius.ply", 240.0, 8.0, 35.0), ("ulna.obj", 260.0, 7.0, -20.0)]


def lower_volume(length, radius, z):
    """The volume of a capsule (shaft from 0, caps reaching radius beyond) below height z in the shaft."""
    return 2.0 / 3.0 * math.pi * radius ** 3 + math.pi * radius ** 2 * z


def test_the_batch_cuts_each_bone_at_the_fraction_and_writes_the_volumes(tmp_path):
    for name, length, radius, bottom in BONES:
        kol.write_mesh(tmp_path / name, kol.capsule_bone(length=length, radius=radius, bottom=bottom,
                                                         segments=64, shaft_rings=30))
    kol.write_mesh(tmp_path / "broken.stl", kol.capsule_bone()[1:])
    (tmp_path / "notes.txt").write_text("not a bone")
    output = tmp_path / "volumes.csv"
    done = subprocess.run([sys.executable, EXAMPLE, tmp_path, "0.3", output],
                          capture_output=True, text=True, timeout=300, check=True)
    assert done.stdout == f"{output}: 4 bones, 3 cut\n"

    rows = {row["bone"]: row for row in csv.DictReader(output.open())}
    assert sorted(rows) == sorted([name for name, *_ in BONES] + ["broken.stl"])
    assert rows["broken.stl"]["error"].startswith("the bone is not closed: ")
    for name, length, radius, bottom in BONES:
        row = rows[name]
        fragments = [float(v) for v in row["fragment_volumes"].split()]
        bone, removed = float(row["bone_volume"]), float(row["removed_volume"])
        assert row["error"] == "" and int(row["fragments"]) == 2
        assert abs(sum(fragments) + removed - bone) < 0.003  # three decimals each
        # The cut lies at 0.3 of the extent along z (caps included), 1 mm of it below.
        z = 0.3 * (length + 2 * radius) - radius - 1.0
        expected = lower_volume(length, radius, z) / (lower_volume(length, radius, length) + 2 / 3 * math.pi * radius ** 3)
        assert abs(min(fragments) / bone - expected) < 0.01, name


def test_the_readme_shows_the_example_as_it_is():
    assert f"```python\n{EXAMPLE.read_text()}```" in README.read_text()


def test_the_readme_session_prints_what_it_shows(tmp_path, monkeypatch):
    text = README.read_text()
    session = text[text.index("```pycon\n") + len("```pycon\n"):]
    session = session[:session.index("```")]
    monkeypatch.chdir(tmp_path)
    test = doctest.DocTestParser().get_doctest(session, {}, "README session", str(README), 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.summarize(verbose=False) == (0, len(test.examples))
