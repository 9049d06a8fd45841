"""Reference counting and memory over many edits: nothing grows with the number of edits."""

import gc
import sys
import tracemalloc
import weakref

import kol
from conftest import FIVE_HANDLERS, resident_bytes

EDITS = 100_000


def test_100k_edits_leak_nothing(planar):
    announced = [0]

    def count(kind):
        announced[0] += 1

    subscription = planar.observe(count, kinds="GeometryChanged")
    positions = [(24.0, 22.0, 12.0), (20.0, 20.0, 12.0)]

    def edit(times):
        for i in range(times):
            planar.move_handler("C", positions[i & 1])
            planar.commit()
            view = planar.mesh  # a view and its kol.Mesh made and dropped every time
            assert view.shape[0] == 16

    edit(5_000)  # warm up: allocator pools, caches
    gc.collect()
    references = (sys.getrefcount(planar), sys.getrefcount(count), sys.getrefcount(subscription))
    tracemalloc.start()
    traced_before = tracemalloc.get_traced_memory()[0]
    resident_before = resident_bytes()
    edit(EDITS)
    gc.collect()
    traced_growth = tracemalloc.get_traced_memory()[0] - traced_before
    tracemalloc.stop()

    assert announced[0] == 2 * (5_000 + EDITS)
    assert (sys.getrefcount(planar), sys.getrefcount(count), sys.getrefcount(subscription)) == references
    # A leak of one small Python object per edit would be megabytes.
    assert traced_growth < 64 * 1024
    if resident_before is not None:
        # A lost mesh per commit (16 triangles) or a kept callback per delivery would be tens of MB.
        assert resident_bytes() - resident_before < 4 * 1024 * 1024


def test_objects_live_while_a_plan_or_python_holds_them():
    osteotomy = kol.Osteotomy.create(FIVE_HANDLERS, 1.5)
    plan = kol.Plan([osteotomy])
    view = osteotomy.mesh
    # A subscription is withdrawn when its osteotomy is destroyed: it tells the object's life.
    subscription = osteotomy.observe(lambda kind: None)
    assert plan[0] is osteotomy  # one Python object per osteotomy while it has one
    plan_gone = weakref.ref(plan)
    del osteotomy
    gc.collect()
    assert subscription.active  # the plan holds it
    assert plan[0].handlers == FIVE_HANDLERS
    del plan
    gc.collect()
    assert plan_gone() is None and not subscription.active
    assert view.base.triangle_count == 16 and float(view.sum()) != 0.0  # the view holds its mesh
