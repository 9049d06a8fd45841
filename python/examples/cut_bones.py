"""Cuts each bone of a folder across its length at a fraction of it; writes the volumes as CSV.

    python3 cut_bones.py BONES FRACTION VOLUMES.csv

The cut is a planar osteotomy 2 mm thick across the bone's extent along z, at zmin + FRACTION *
(zmax - zmin). Reading and cutting let go of the interpreter lock, so the bones are cut on several
threads; a bone that cannot be cut gets a row saying why.
"""
import csv
import pathlib
import sys
from concurrent.futures import ThreadPoolExecutor

import kol


def cut(path, fraction, thickness=2.0):
    try:
        bone = kol.read_mesh(path)
        low, high = bone.reshape(-1, 3).min(axis=0), bone.reshape(-1, 3).max(axis=0)
        z = float(low[2] + fraction * (high[2] - low[2]))
        (x, y), r = (low[:2] + high[:2]) / 2, float((high[:2] - low[:2]).max()) + thickness
        square = {"A": (x - r, y - r, z), "B": (x + r, y - r, z), "C": (x + r, y + r, z), "D": (x - r, y + r, z)}
        result = kol.Osteotomy.create(square, thickness).cut(bone)
    except (OSError, ValueError) as error:
        return [path.name, "", "", "", "", str(error)]
    return [path.name, f"{result.bone_volume:.3f}", len(result.fragments),
            " ".join(f"{piece.volume:.3f}" for piece in result.fragments), f"{result.removed.volume:.3f}", ""]


def main(folder, fraction, output):
    bones = sorted(p for p in pathlib.Path(folder).iterdir() if p.suffix.lower() in (".stl", ".ply", ".obj"))
    with ThreadPoolExecutor() as pool:
        rows = list(pool.map(lambda path: cut(path, float(fraction)), bones))
    with open(output, "w", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(["bone", "bone_volume", "fragments", "fragment_volumes", "removed_volume", "error"])
        writer.writerows(rows)
    print(f"{output}: {len(rows)} bones, {sum(1 for row in rows if not row[-1])} cut")


if __name__ == "__main__":
    main(*sys.argv[1:])
