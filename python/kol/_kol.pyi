"""Osteotomy plans, edits, mesh files and bone cuts, meshes as numpy arrays.

A mesh is an (n, 3, 3) float32 array: n triangles of three corners (x, y, z), in mm. Arrays the
package gives are read-only views of meshes it holds (their base is a Mesh); any (n, 3, 3) array of
numbers is taken where a mesh is asked for (copied, except an array that views a Mesh whole).

Errors: ValueError for an invalid value, RuntimeError for a broken calling contract, OSError naming
the file (filename) for a file that cannot be read or written; the messages are the library's own.
"""

import os
from typing import Callable, Iterable, Iterator, Literal, Mapping, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

Point = Tuple[float, float, float]
Box = Tuple[Point, Point]
MeshArray = npt.NDArray[np.float32]
MeshLike = Union[npt.ArrayLike, "Mesh"]
PathLike = Union[str, bytes, os.PathLike]
Kind = Literal["GeometryChanged", "ObjectChanged", "BaseNotification"]

class FileError(OSError):
    """A file of the package that cannot be read or written: str() names the file and what is
    wrong; filename is the file."""

class PlanFileError(FileError):
    """A plan file that cannot be read or written: str() is 'file:line:column: what is wrong'
    (without line and column where they are unknown, as for I/O errors)."""

    line: int
    """The line of the file, from 1; 0 when unknown."""
    column: int
    """The column of the line, from 1; 0 when unknown."""

class MeshFileError(FileError):
    """A mesh file that cannot be read or written: str() names the file and what is wrong (with
    the line in text formats)."""

class Mesh:
    """A triangle mesh held by the package: the base of the arrays that view it. It never changes
    while it is held."""

    def __init__(self, mesh: MeshLike) -> None:
        """The mesh of an (n, 3, 3) array (copied) or of an array that views a Mesh whole (shared).
        ValueError for another shape, TypeError for what is not numbers."""
    @property
    def triangle_count(self) -> int:
        """The number of triangles."""
    def __len__(self) -> int: ...
    def __array__(self, dtype: Optional[npt.DTypeLike] = None) -> MeshArray:
        """The mesh as a read-only (n, 3, 3) float32 array, no copy."""

class Subscription:
    """A Python callable observing an osteotomy, from Osteotomy.observe. It lasts until cancel()
    (or the end of a with block) or until the osteotomy is destroyed."""

    def cancel(self) -> None:
        """Stops the observation: the callable is not called again and is let go; again, nothing.
        A synchronous subscription is cancelled on the thread that owns the synchronous center
        (RuntimeError elsewhere)."""
    @property
    def active(self) -> bool:
        """False once cancelled or once the osteotomy is gone."""
    @property
    def deferred(self) -> bool:
        """True when the callable is called from the asynchronous center's queue (run_queued)."""
    @property
    def kinds(self) -> Tuple[Kind, ...]:
        """The notification kinds observed."""
    def __enter__(self) -> "Subscription": ...
    def __exit__(self, *exc: object) -> bool: ...

class Snapshot:
    """The complete state of an osteotomy (pending edits and mesh included), from
    Osteotomy.snapshot, to be put back once with Osteotomy.restore."""

    @property
    def type(self) -> str:
        """The type of the osteotomy taken."""
    @property
    def applied(self) -> bool:
        """True once restored: its state has gone back into an osteotomy."""

class Piece:
    """One solid result of a cut: a closed, outward-oriented mesh and its volume."""

    @property
    def mesh(self) -> MeshArray:
        """The piece as a read-only (n, 3, 3) float32 array (no copy)."""
    @property
    def volume(self) -> float:
        """mm^3, of the exact cut's result in double precision (before rounding to float32)."""
    @property
    def triangle_count(self) -> int:
        """The number of triangles."""

class Cut:
    """What a cut makes of a bone (Osteotomy.cut)."""

    @property
    def bone_triangles(self) -> int:
        """The number of triangles of the bone."""
    @property
    def bone_volume(self) -> float:
        """mm^3."""
    @property
    def bone_solids(self) -> int:
        """The separate solids the bone had before the cut."""
    @property
    def fragments(self) -> list[Piece]:
        """The bone outside the cutting solid, one piece per solid, largest first."""
    @property
    def removed(self) -> Piece:
        """The bone inside the cutting solid (what the saw removes); no triangles when none."""
    @property
    def separates(self) -> bool:
        """True when the cut leaves more fragments than the bone had solids."""
    @property
    def volume_mismatch(self) -> float:
        """|bone - (fragments + removed)| / bone: how well the volumes add up."""

class Osteotomy:
    """A planned bone cut: a type, named handler points, a cut thickness (mm) and the cutting
    solid's mesh. Edits have two phases: move_handler and set_thickness record a pending edit;
    commit recomputes the cut and commits it. Every accepted edit is announced once to the
    observers (observe), as GeometryChanged, ObjectChanged and BaseNotification."""

    def __init__(self, type: str, handlers: Mapping[str, Sequence[float]], mesh: MeshLike,
                 thickness: float) -> None:
        """An osteotomy with the cut given as mesh (copied), as an imported cut has. ValueError,
        with the library's message, for a thickness below 0.001 mm or NaN; for an empty handler
        name or a coordinate that is not finite."""
    @staticmethod
    def create(handlers: Mapping[str, Sequence[float]], thickness: float,
               type: str = "Planar") -> "Osteotomy":
        """A new osteotomy whose cut the type's planner makes (the planar planner: a slab of the
        thickness bounded by the handler outline, handlers joined in natural name order).
        ValueError for a type without a planner, handlers it cannot cut (on one line, folding
        back, crossing) or a thickness the library refuses."""

    @property
    def type(self) -> str:
        """The osteotomy type, as plans name it."""
    @property
    def handlers(self) -> dict[str, Point]:
        """The committed handlers, name to (x, y, z) in mm, in natural name order (H2 before
        H10); a pending move is not merged in. A new dict every time."""
    @property
    def thickness(self) -> float:
        """The committed thickness in mm; a pending one is not reflected."""
    @property
    def pending_handler(self) -> Optional[Tuple[str, Point]]:
        """The handler that is to move, as (name, (x, y, z)), or None."""
    @property
    def pending_thickness(self) -> Optional[float]:
        """The requested thickness, or None."""
    @property
    def is_clean(self) -> bool:
        """True while no edit is pending."""
    @property
    def is_valid(self) -> bool:
        """True for a type, at least one handler, a thickness of at least 0.001 mm and a mesh with
        triangles."""
    @property
    def bounding_box(self) -> Box:
        """((xmin, ymin, zmin), (xmax, ymax, zmax)) of the committed mesh and handlers; the empty
        box (+inf, then -inf) when there are none."""
    @property
    def mesh(self) -> MeshArray:
        """The committed mesh (the cutting solid, in the osteotomy's frame) as a read-only
        (n, 3, 3) float32 array, without copying: its base is the Mesh it views, which keeps the
        mesh as it is however the osteotomy changes later. While an edit is pending it is the mesh
        of the last commit."""
    @property
    def triangle_count(self) -> int:
        """The number of triangles of the committed mesh."""

    def move_handler(self, name: str, position: Sequence[float]) -> None:
        """Records that the committed handler is to move (a pending edit) and announces it.
        One handler at a time: moving another while one is pending is a contract violation
        (RuntimeError). ValueError for a name the osteotomy does not have or a coordinate that is
        not finite."""
    def set_thickness(self, thickness: float) -> None:
        """Records a requested thickness (a pending edit, replacing a pending one) and announces
        it. ValueError, with the library's message, for one it would not commit."""
    def commit(self, mesh: Optional[MeshLike] = None) -> None:
        """Commits the pending edits with the recomputed cut (from the type's planner, or mesh for
        a type without one) and announces it. ValueError, and nothing changes, for handlers the
        planner cannot cut or a thickness the library refuses."""
    def discard(self) -> bool:
        """Drops the pending edits, leaving the committed osteotomy bit for bit as it was, and
        announces it; False (and nothing announced) when none was pending."""
    def add_handler(self, name: str, position: Sequence[float], mesh: Optional[MeshLike] = None) -> None:
        """Adds a handler and commits at once with the recomputed cut. RuntimeError while edits
        are pending; ValueError for a name it has already."""
    def remove_handler(self, name: str, mesh: Optional[MeshLike] = None) -> None:
        """Removes a handler and commits at once with the recomputed cut; a cut keeps at least 3
        handlers."""
    def rename_handler(self, old: str, new: str, mesh: Optional[MeshLike] = None) -> None:
        """Renames a handler and commits at once with the recomputed cut."""
    def copy(self) -> "Osteotomy":
        """A new, independent osteotomy with its own mesh and the same pending edits."""
    def difference(self, other: "Osteotomy") -> str:
        """The first difference from other in words, numbers and meshes bit for bit; '' when
        they are equal."""

    def observe(self, callback: Callable[[Kind], object], kinds: Union[None, Kind, Iterable[Kind]] = None,
                deferred: bool = False) -> Subscription:
        """Calls callback(kind) for every notification of the kinds (all three when None)
        announced about this osteotomy: at once, inside the edit, from the host's synchronous
        center, or with deferred=True when the asynchronous center's queue is run (run_queued).
        An exception raised by the callback goes to sys.unraisablehook: it neither stops the
        delivery to other observers nor undoes the edit. The synchronous center belongs to the
        first thread that observes it (RuntimeError on another)."""

    def snapshot(self) -> Snapshot:
        """Captures the complete state; nothing changes and nothing is announced."""
    def restore(self, snapshot: Snapshot) -> None:
        """Replaces the whole state by the snapshot's, without announcing it; the snapshot is
        spent. A snapshot of another type or one already applied is a contract violation
        (RuntimeError, with the library's message); both sides are then unchanged."""

    def cut(self, bone: Union[MeshLike, PathLike], volume_tolerance: float = 1e-9) -> Cut:
        """Applies the committed cut to a bone with exact mesh booleans: bone is an (n, 3, 3)
        array in world coordinates or a mesh file (STL, PLY, OBJ). ValueError saying what is wrong
        for a bone that is not a closed, consistently oriented solid; RuntimeError while an edit is
        pending. Reading and cutting run without the interpreter lock."""

class PlanEdit:
    """The context manager of Plan.edit."""

    def __enter__(self) -> "Plan": ...
    def __exit__(self, type: object, value: object, traceback: object) -> bool: ...

class Plan:
    """A plan: the objects of one project file, in file order. Iterating, len() and [] give its
    osteotomies; other objects are kept as they were read and saved back with them."""

    def __init__(self, osteotomies: Iterable[Osteotomy] = ()) -> None:
        """A new plan of the osteotomies given (shared, not copied), in order."""
    @staticmethod
    def open(path: PathLike) -> "Plan":
        """Reads a plan file. FileNotFoundError when it is not there; PlanFileError naming the
        file, line and column and what is wrong when it cannot be read. Runs without the
        interpreter lock."""
    @staticmethod
    def edit(path: PathLike, timeout: float = 5.0) -> PlanEdit:
        """`with Plan.edit(path) as plan:` holds the plan's lock (path + '.lock', as the osteotomy
        tool does), reads the plan, and saves it when the block ends without an exception. A lock
        held by another program is waited for up to timeout seconds, then TimeoutError."""
    def save(self, path: PathLike, timeout: float = 5.0) -> None:
        """Writes the plan file under its lock (unless this plan holds it, inside Plan.edit),
        replacing it only whole: when saving fails the previous file is as it was."""
    def add(self, osteotomy: Osteotomy) -> None:
        """Appends an osteotomy (shared, not copied); ValueError if it is in the plan already."""
    def remove(self, osteotomy: Osteotomy) -> None:
        """Takes an osteotomy out of the plan; ValueError if it is not in it."""
    @property
    def osteotomies(self) -> list[Osteotomy]:
        """The osteotomies, in file order."""
    @property
    def object_count(self) -> int:
        """Every object of the plan, osteotomies and others."""
    def __len__(self) -> int: ...
    def __getitem__(self, index: int) -> Osteotomy: ...
    def __iter__(self) -> Iterator[Osteotomy]: ...

def planner_types() -> list[str]:
    """The osteotomy types that have a planner, for Osteotomy.create and commit without a mesh."""

def read_mesh(path: PathLike) -> MeshArray:
    """Reads an STL (ASCII or binary), PLY or OBJ file into a read-only (n, 3, 3) float32 array,
    triangles in file order, corners as stored. FileNotFoundError, or MeshFileError naming the
    file and what is wrong. Runs without the interpreter lock."""

def write_mesh(path: PathLike, mesh: MeshLike) -> None:
    """Writes the mesh as binary STL, binary PLY, OBJ or 3MF (in millimetres), chosen by the
    extension; the file is replaced only whole. MeshFileError for an unknown extension, a corner
    that is not a finite number or a file that cannot be written. Runs without the interpreter
    lock."""

def run_queued() -> int:
    """Runs, in order, the deferred announcements queued so far (one per edit of an osteotomy
    that has a deferred observer) and returns how many ran."""

def queued_count() -> int:
    """The number of deferred announcements waiting for run_queued."""

def discard_queued() -> None:
    """Drops the deferred announcements waiting, without running them."""

def capsule_bone(length: float = 100.0, radius: float = 10.0, center: Tuple[float, float] = (0.0, 0.0),
                 bottom: float = 0.0, segments: int = 48, shaft_rings: int = 20,
                 cap_rings: int = 8) -> MeshArray:
    """A synthetic long bone: a closed capsule along z, its shaft of the length from z = bottom, a
    prism over a regular polygon of segments sides, closed by two hemispherical caps reaching
    radius beyond its ends. ValueError for fewer than 3 segments, no ring, or a radius or length
    that is not positive."""
