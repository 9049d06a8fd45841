"""Long work runs without the interpreter lock: another Python thread makes progress meanwhile."""

import subprocess
import sys
import threading
import time

import pytest

import kol
from conftest import square_handlers


class Spinner:
    """A Python thread counting as fast as it can, which it can only do while it holds the lock."""

    def __init__(self):
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._spin, daemon=True)

    def _spin(self):
        while not self._stop.is_set():
            self.count += 1

    def __enter__(self):
        self._thread.start()
        while self.count == 0:
            time.sleep(0.001)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def rate_during(self, call):
        """Counts per second while call() runs in this thread."""
        before, start = self.count, time.perf_counter()
        call()
        return (self.count - before) / (time.perf_counter() - start)


def share_of_progress(call):
    """How fast the spinner counts while call() runs, against while this thread sleeps."""
    with Spinner() as spinner:
        alone = spinner.rate_during(lambda: time.sleep(0.1))
        during = spinner.rate_during(call)
    return during / alone


@pytest.fixture(scope="module")
def large_bone():
    return kol.capsule_bone(length=200, radius=12, segments=96, shaft_rings=200, cap_rings=12)


@pytest.fixture(scope="module")
def large_files(tmp_path_factory, large_bone):
    folder = tmp_path_factory.mktemp("large")
    mesh = kol.capsule_bone(length=400, radius=12, segments=512, shaft_rings=2000, cap_rings=32)
    kol.Plan([kol.Osteotomy("Imported", {"A": (0, 0, 0)}, mesh, 1.0)]).save(folder / "plan.xml")
    kol.write_mesh(folder / "mesh.stl", mesh)
    return folder


# Holding the lock, the spinner would get at most one switch interval (5 ms) of each call, which
# takes 80 ms or more: a share of a few per cent.
def test_a_cut_lets_other_threads_run(large_bone):
    osteotomy = kol.Osteotomy.create(square_handlers(100.0), 2.0)
    assert share_of_progress(lambda: osteotomy.cut(large_bone)) > 0.25


def test_loading_a_plan_lets_other_threads_run(large_files):
    assert share_of_progress(lambda: kol.Plan.open(large_files / "plan.xml")) > 0.25


def test_reading_a_mesh_lets_other_threads_run(large_files):
    assert share_of_progress(lambda: kol.read_mesh(large_files / "mesh.stl")) > 0.25


def test_cuts_on_two_threads_while_the_osteotomy_is_edited(large_bone):
    osteotomy = kol.Osteotomy.create(square_handlers(100.0), 2.0)
    before = [piece.volume for piece in osteotomy.cut(large_bone).fragments]
    after = [piece.volume for piece in kol.Osteotomy.create(square_handlers(100.0), 5.0).cut(large_bone).fragments]
    results = [None, None]

    def work(slot):
        results[slot] = [piece.volume for piece in osteotomy.cut(large_bone).fragments]

    threads = [threading.Thread(target=work, args=(slot,)) for slot in (0, 1)]
    for thread in threads:
        thread.start()
    # A commit meanwhile: each cut is of the mesh committed when it began, whole.
    osteotomy.set_thickness(5)
    osteotomy.commit()
    for thread in threads:
        thread.join()
    assert all(result in (before, after) for result in results)


def test_a_fresh_interpreter_reads_meshes_on_several_threads_at_once(tmp_path):
    # The first arrays made on two threads at once once deadlocked in numpy's lazy start-up.
    kol.write_mesh(tmp_path / "bone.stl", kol.capsule_bone())
    script = ("import sys, kol\nfrom concurrent.futures import ThreadPoolExecutor\n"
              "with ThreadPoolExecutor(8) as pool:\n"
              "    print(sum(m.shape[0] for m in pool.map(kol.read_mesh, [sys.argv[1]] * 8)))\n")
    done = subprocess.run([sys.executable, "-c", script, tmp_path / "bone.stl"], capture_output=True, text=True,
                          timeout=60, check=True)
    assert done.stdout == f"{8 * kol.capsule_bone().shape[0]}\n"
