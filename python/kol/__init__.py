"""Osteotomy plans, edits, mesh files and bone cuts from Python, meshes as numpy arrays.

The package binds the Kol.DataModel library (the osteotomy data object) and the modules of the
osteotomy tool: plan files (modules/plans), planning (modules/planning), mesh files
(modules/meshio) and the bone cut (modules/bonecut). A mesh is an (n, 3, 3) float32 array: n
triangles of three corners (x, y, z), in mm. See _kol.pyi for the whole interface.
"""

from ._kol import *  # noqa: F401,F403

NOTIFICATION_KINDS = ("GeometryChanged", "ObjectChanged", "BaseNotification")
