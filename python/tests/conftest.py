"""Shared fixtures of the package's tests: small osteotomies, the built osteotomy tool, memory."""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

import kol

# The README's planar cut: five handlers round a concave outline, 1.5 mm thick.
FIVE_HANDLERS = {"A": (0.0, 0.0, 10.0), "B": (20.0, 0.0, 12.0), "C": (20.0, 20.0, 12.0),
                 "D": (10.0, 8.0, 11.0), "E": (0.0, 20.0, 10.0)}


def square_handlers(z, half=30.0, center=(0.0, 0.0)):
    """Four handlers of a flat square round the z axis at height z: a cut across a capsule bone."""
    cx, cy = center
    return {"A": (cx - half, cy - half, z), "B": (cx + half, cy - half, z),
            "C": (cx + half, cy + half, z), "D": (cx - half, cy + half, z)}


@pytest.fixture
def planar():
    return kol.Osteotomy.create(FIVE_HANDLERS, 1.5)


@pytest.fixture
def tool():
    """Runs the built osteotomy program: tool(*args) -> CompletedProcess (text)."""
    program = os.environ.get("KOL_OSTEOTOMY_PROGRAM")
    if not program:
        pytest.skip("the osteotomy tool is not built (KOL_OSTEOTOMY_PROGRAM)")

    def run(*args, cwd=None, check=True):
        done = subprocess.run([program, *map(str, args)], cwd=cwd, capture_output=True, text=True,
                              timeout=120)
        if check and done.returncode != 0:
            raise AssertionError(f"osteotomy {' '.join(map(str, args))}: exit {done.returncode}\n{done.stderr}")
        return done

    run.json = lambda *args: json.loads(run(*args, "--json").stdout)
    return run


def resident_bytes():
    """The process's resident memory, where the system tells it (Linux); None elsewhere."""
    statm = pathlib.Path("/proc/self/statm")
    if not statm.exists():
        return None
    return int(statm.read_text().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def mesh_volume(mesh):
    """The volume a closed, outward-oriented (n, 3, 3) mesh encloses, in double precision."""
    m = np.asarray(mesh, dtype=np.float64)
    return float(np.einsum("ij,ij->i", m[:, 0], np.cross(m[:, 1], m[:, 2])).sum() / 6.0)
