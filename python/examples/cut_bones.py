"""Cuts every bone of a folder across its length at a fraction of it and writes a CSV of volumes.

    python3 cut_bones.py BONES FRACTION VOLUMES.csv [--thickness MM]

Each bone (STL, PLY or OBJ) is cut by a planar osteotomy across the bone's extent along z (a square
outline larger than the bone's section, at zmin + FRACTION * (zmax - zmin)); the cuts run on several
threads, since reading and cutting let go of the interpreter lock. A bone that cannot be cut gets a
row saying why.
"""

import argparse
import csv
import pathlib
import sys
from concurrent.futures import ThreadPoolExecutor


import kol

COLUMNS = ["bone", "triangles", "bone_volume", "fragments", "fragment_volumes", "removed_volume", "error"]


def osteotomy_across(bone, fraction, thickness):
    """A planar osteotomy across the bone at the fraction of its extent along z."""
    corners = bone.reshape(-1, 3)
    low, high = corners.min(axis=0).astype(float), corners.max(axis=0).astype(float)
    z = low[2] + fraction * (high[2] - low[2])
    (cx, cy), half = (low[:2] + high[:2]) / 2, (high[:2] - low[:2]).max() + thickness
    return kol.Osteotomy.create({"A": (cx - half, cy - half, z), "B": (cx + half, cy - half, z),
                                 "C": (cx + half, cy + half, z), "D": (cx - half, cy + half, z)}, thickness)


def cut_one(path, fraction, thickness):
    row = dict.fromkeys(COLUMNS, "")
    row["bone"] = path.name
    try:
        bone = kol.read_mesh(path)
        cut = osteotomy_across(bone, fraction, thickness).cut(bone)
    except (OSError, ValueError) as error:
        row["error"] = str(error)
        return row
    row.update(triangles=cut.bone_triangles, bone_volume=f"{cut.bone_volume:.3f}", fragments=len(cut.fragments),
               fragment_volumes=" ".join(f"{piece.volume:.3f}" for piece in cut.fragments),
               removed_volume=f"{cut.removed.volume:.3f}")
    return row


def main(arguments=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("bones", type=pathlib.Path)
    parser.add_argument("fraction", type=float)
    parser.add_argument("output", type=pathlib.Path)
    parser.add_argument("--thickness", type=float, default=2.0)
    options = parser.parse_args(arguments)
    if not 0.0 <= options.fraction <= 1.0:
        parser.error("the fraction of the length is from 0 to 1")
    bones = sorted(p for p in options.bones.iterdir() if p.suffix.lower() in (".stl", ".ply", ".obj"))
    with ThreadPoolExecutor() as pool:
        rows = list(pool.map(lambda path: cut_one(path, options.fraction, options.thickness), bones))
    with open(options.output, "w", newline="") as output:
        writer = csv.DictWriter(output, COLUMNS)
        writer.writeheader()
        writer.writerows(rows)
    failed = sum(1 for row in rows if row["error"])
    print(f"{options.output}: {len(rows)} bones, {len(rows) - failed} cut, {failed} refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
