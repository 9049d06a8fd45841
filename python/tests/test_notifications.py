"""Observers: Python callables on the host's synchronous center and on the asynchronous queue."""

import gc
import sys
import weakref

import pytest

import kol
from conftest import FIVE_HANDLERS

ALL = ["GeometryChanged", "ObjectChanged", "BaseNotification"]


@pytest.fixture(autouse=True)
def empty_queue():
    kol.discard_queued()
    yield
    kol.discard_queued()


# (name, edit, whether it is announced): every accepted edit once, restoring and refusals never.
EDITS = [
    ("move", lambda o: o.move_handler("C", (24, 22, 12)), True),
    ("thickness", lambda o: o.set_thickness(2.0), True),
    ("commit", lambda o: o.commit(), True),
    ("add handler", lambda o: o.add_handler("F", (-4, 10, 10.5)), True),
    ("remove handler", lambda o: o.remove_handler("D"), True),
    ("rename handler", lambda o: o.rename_handler("E", "E2"), True),
    ("restore a snapshot", lambda o: o.restore(o.snapshot()), False),
    ("snapshot", lambda o: o.snapshot(), False),
    ("copy", lambda o: o.copy(), False),
    ("discard with nothing pending", lambda o: o.discard(), False),
]


@pytest.mark.parametrize("edit, announced", [case[1:] for case in EDITS], ids=[case[0] for case in EDITS])
def test_each_accepted_edit_announces_the_three_kinds_once(planar, edit, announced):
    kinds = []
    planar.observe(kinds.append)
    edit(planar)
    assert kinds == (ALL if announced else [])


def test_discard_of_a_pending_edit_is_announced(planar):
    planar.move_handler("A", (1, 1, 10))
    kinds = []
    planar.observe(kinds.append, kinds=["GeometryChanged"])
    assert planar.discard()
    assert kinds == ["GeometryChanged"]


def test_observers_see_the_state_after_the_edit_and_only_their_osteotomy(planar):
    other = kol.Osteotomy.create(FIVE_HANDLERS, 1.5)
    seen = []
    planar.observe(lambda kind: seen.append((kind, planar.pending_thickness)), kinds="ObjectChanged")
    other.set_thickness(4)
    planar.set_thickness(3)
    assert seen == [("ObjectChanged", 3.0)]


def test_deferred_observers_are_called_when_the_queue_runs(planar):
    deferred, now = [], []
    subscription = planar.observe(deferred.append, deferred=True)
    planar.observe(now.append, kinds="GeometryChanged")
    planar.move_handler("C", (24, 22, 12))
    planar.commit()
    assert now == ["GeometryChanged"] * 2 and deferred == []
    assert kol.queued_count() == 2
    assert kol.run_queued() == 2
    assert deferred == ALL * 2 and kol.queued_count() == 0
    assert subscription.deferred and subscription.kinds == tuple(ALL)


def test_cancel_stops_the_calls_and_lets_the_callable_go(planar):
    class Recorder:
        def __init__(self):
            self.kinds = []

        def __call__(self, kind):
            self.kinds.append(kind)

    recorder = Recorder()
    alive = weakref.ref(recorder)
    with planar.observe(recorder, kinds="BaseNotification") as subscription:
        planar.set_thickness(2)
        assert subscription.active
    assert not subscription.active
    planar.set_thickness(3)
    assert recorder.kinds == ["BaseNotification"]
    subscription.cancel()  # again: nothing
    del recorder
    gc.collect()
    assert alive() is None


def test_a_callback_may_cancel_itself(planar):
    calls = []

    def once(kind):
        calls.append(kind)
        subscription.cancel()

    subscription = planar.observe(once)
    planar.set_thickness(2)
    planar.set_thickness(3)
    assert calls == ["GeometryChanged"]


def test_the_osteotomy_going_away_withdraws_its_observers():
    osteotomy = kol.Osteotomy.create(FIVE_HANDLERS, 1.5)
    callback = lambda kind: None  # noqa: E731
    references = sys.getrefcount(callback)
    subscriptions = [osteotomy.observe(callback), osteotomy.observe(callback, deferred=True)]
    assert sys.getrefcount(callback) == references + 2
    gone = weakref.ref(osteotomy)
    osteotomy.set_thickness(2)  # queues a job that pins nothing beyond the osteotomy's life
    del osteotomy
    gc.collect()
    assert gone() is None
    assert [s.active for s in subscriptions] == [False, False]
    assert sys.getrefcount(callback) == references
    assert kol.run_queued() == 1  # the job finds its osteotomy gone and calls nobody


def test_an_observer_error_goes_to_the_unraisable_hook_and_the_edit_stands(planar, monkeypatch):
    reported, after = [], []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reported.append(report.exc_value))

    def broken(kind):
        raise KeyError(kind)

    planar.observe(broken, kinds="GeometryChanged")
    planar.observe(after.append, kinds="GeometryChanged")
    planar.observe(broken, kinds="ObjectChanged", deferred=True)
    planar.set_thickness(2.5)
    assert planar.pending_thickness == 2.5
    assert after == ["GeometryChanged"]
    assert kol.run_queued() == 1
    assert [repr(error) for error in reported] == ["KeyError('GeometryChanged')", "KeyError('ObjectChanged')"]


def test_kinds_are_checked(planar):
    with pytest.raises(ValueError, match="unknown notification kind 'Changed'"):
        planar.observe(print, kinds=["GeometryChanged", "Changed"])
    with pytest.raises(TypeError, match="not callable"):
        planar.observe(42)
    assert kol.NOTIFICATION_KINDS == tuple(ALL)
