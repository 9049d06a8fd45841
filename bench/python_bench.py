"""The Python package against C++ and numpy, side by side in one run (run by hand, Release build):

    PYTHONPATH=build-rel/python python3 bench/python_bench.py

- 100k handler moves and commits as a Python loop against the same loop in C++ (the _kol_bench
  extension runs the package's own edit steps without Python between them); aim: at most 3x.
- Taking the committed mesh of a 1M-triangle osteotomy as an array against a numpy copy of the same
  bytes; aim: at most 1.1x (no copy: much less).
Repetitions are interleaved; medians are shown.
"""

import statistics
import sys
import time

import numpy as np

import kol
import _kol_bench

REPETITIONS = 5
EDITS = 100_000
HANDLERS = {"A": (0.0, 0.0, 10.0), "B": (20.0, 0.0, 12.0), "C": (20.0, 20.0, 12.0),
            "D": (10.0, 8.0, 11.0), "E": (0.0, 20.0, 10.0)}


def seconds(call, times=1):
    start = time.perf_counter()
    for _ in range(times):
        call()
    return (time.perf_counter() - start) / times


def python_loop(osteotomy, positions):
    for position in positions:
        osteotomy.move_handler("C", position)
        osteotomy.commit()


def main():
    positions = [(24.0, 22.0, 12.0), (20.0, 20.0, 12.0)] * (EDITS // 2)
    osteotomy = kol.Osteotomy.create(HANDLERS, 1.5)
    rng = np.random.default_rng(1)
    large = kol.Osteotomy("Imported", {"A": (0.0, 0.0, 0.0)}, rng.normal(size=(1_000_000, 3, 3)), 1.0)
    view = large.mesh
    rows = {"python loop": [], "c++ loop": [], "mesh as array": [], "numpy copy": []}
    python_loop(osteotomy, positions[:1000])  # warm up
    for _ in range(REPETITIONS):
        rows["c++ loop"].append(seconds(lambda: _kol_bench.move_and_commit(osteotomy, "C", positions)))
        rows["python loop"].append(seconds(lambda: python_loop(osteotomy, positions)))
        rows["mesh as array"].append(seconds(lambda: large.mesh, times=2000))
        rows["numpy copy"].append(seconds(lambda: view.copy(), times=20))
    median = {name: statistics.median(values) for name, values in rows.items()}
    for name, value in median.items():
        print(f"{name:14} {value * 1e3:10.4f} ms  (median of {REPETITIONS}: "
              f"{', '.join(f'{v * 1e3:.4f}' for v in rows[name])})")
    edits = median["python loop"] / median["c++ loop"]
    mesh = median["mesh as array"] / median["numpy copy"]
    print(f"{EDITS} moves+commits, Python / C++: {edits:.2f}x (aim at most 3x)")
    print(f"1M-triangle mesh as an array / numpy copy of its {view.nbytes} bytes: {mesh:.5f}x (aim at most 1.1x)")
    print(f"per edit: Python {median['python loop'] / EDITS * 1e6:.2f} us, C++ {median['c++ loop'] / EDITS * 1e6:.2f} us")
    return 0 if edits <= 3 and mesh <= 1.1 else 1


if __name__ == "__main__":
    sys.exit(main())
