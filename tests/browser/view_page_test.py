"""The page of `osteotomy view` in a real browser (headless Chromium, software WebGL): it loads
offline without a console error, draws the bone in its colour where the bone is, picks surface
points with a click and measures between two, hides pieces, switches views and projections, and
shows a cutting guide on the bone.

    view_page_test.py --tool OSTEOTOMY --work DIR [--screenshot FILE.png]

Exit 77 (skipped) when Chromium is not installed, except under CI, where that is a failure."""

import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import devtools  # noqa: E402

SKIP = 77
ARGS = None


def read_stl(path):
    """The triangles of a binary STL file, as ((x, y, z) * 3) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<I", data, 80)[0]
    return [tuple(struct.unpack_from("<3f", data, 84 + 50 * t + 12 + 12 * k) for k in range(3))
            for t in range(count)]


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def closest_on_triangle(p, a, b, c):
    """The point of triangle abc nearest to p (Ericson, Real-Time Collision Detection, 5.1.5)."""
    ab, ac, ap = sub(b, a), sub(c, a), sub(p, a)
    d1, d2 = dot(ab, ap), dot(ac, ap)
    if d1 <= 0 and d2 <= 0:
        return a
    bp = sub(p, b)
    d3, d4 = dot(ab, bp), dot(ac, bp)
    if d3 >= 0 and d4 <= d3:
        return b
    vc = d1 * d4 - d3 * d2
    if vc <= 0 and d1 >= 0 and d3 <= 0:
        v = d1 / (d1 - d3)
        return tuple(a[i] + v * ab[i] for i in range(3))
    cp = sub(p, c)
    d5, d6 = dot(ab, cp), dot(ac, cp)
    if d6 >= 0 and d5 <= d6:
        return c
    vb = d5 * d2 - d1 * d6
    if vb <= 0 and d2 >= 0 and d6 <= 0:
        w = d2 / (d2 - d6)
        return tuple(a[i] + w * ac[i] for i in range(3))
    va = d3 * d6 - d5 * d4
    if va <= 0 and (d4 - d3) >= 0 and (d5 - d6) >= 0:
        w = (d4 - d3) / ((d4 - d3) + (d5 - d6))
        return tuple(b[i] + w * (c[i] - b[i]) for i in range(3))
    denom = 1.0 / (va + vb + vc)
    v, w = vb * denom, vc * denom
    return tuple(a[i] + ab[i] * v + ac[i] * w for i in range(3))


def distance_to_surface(p, triangles):
    return min(math.dist(p, closest_on_triangle(p, *t)) for t in triangles)


def box_center(triangles):
    corners = [c for t in triangles for c in t]
    return tuple((min(c[i] for c in corners) + max(c[i] for c in corners)) / 2 for i in range(3))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))


def looks_like(pixel, colour):
    """A pixel of a surface of that colour, lit: the same colour scaled by the light."""
    scale = [p / max(c, 1) for p, c in zip(pixel, colour)]
    return max(scale) - min(scale) < 0.1 and sum(scale) / 3 > 0.3


def setUpModule():
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    # Run where it is written, as the README shows it: the pages name the files as given.
    subprocess.run([ARGS.tool, "demo", "osteotomy-demo"], cwd=ARGS.work, check=True, stdout=subprocess.DEVNULL)


class ViewPageTest(unittest.TestCase):
    """One browser and one page (the tool's view of the demo's cut bone) for the whole class."""

    @classmethod
    def setUpClass(cls):
        work = ARGS.work
        demo = os.path.join(work, "osteotomy-demo")
        cls.demo = demo
        cls.page = os.path.join(work, "case.html")
        subprocess.run([ARGS.tool, "view", os.path.join(demo, "plan.xml"), "--bone", os.path.join(demo, "bone.stl"),
                        "--fragments", os.path.join(demo, "cut-bone"), "-o", cls.page], check=True,
                       stdout=subprocess.DEVNULL)
        cls.fragments = [read_stl(os.path.join(demo, "cut-bone", "fragment-%d.stl" % k)) for k in (1, 2)]
        cls.browser = devtools.Browser(ARGS.chromium, width=1000, height=640)
        cls.url = "file://" + os.path.abspath(cls.page)
        cls.browser.open(cls.url, "window.kolView && kolView.ready")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def setUp(self):
        self.b = self.browser
        self.b.evaluate("kolView.pieces().forEach(p => { kolView.setShown(p.name, p.name !== 'bone'); "
                        "kolView.setTranslucent(p.name, p.name.startsWith('osteotomy')); })")
        self.b.evaluate("kolView.clearPicks(); kolView.setOrthographic(false); kolView.setView('coronal')")

    def pixel_at(self, x, y):
        self.b.next_frames()
        width, height, rows = devtools.decode_png(self.b.screenshot())
        return rows[int(round(y))][int(round(x))], (width, height, rows)

    def piece(self, name):
        return next(p for p in self.b.evaluate("kolView.pieces()") if p["name"] == name)

    def screen_of(self, point):
        return self.b.evaluate("kolView.screenOf([%r, %r, %r])" % tuple(point))

    def test_page_loads_offline_without_a_console_error(self):
        self.assertEqual(self.b.problems(), [])
        self.assertEqual(self.b.requests(), [self.url], "the page asked for something besides itself")
        self.assertIsNone(self.b.evaluate("kolView.failure"))
        pieces = self.b.evaluate("kolView.pieces()")
        self.assertEqual([p["name"] for p in pieces], ["bone", "fragment 1", "fragment 2", "removed", "osteotomy 0"])
        self.assertEqual([p["triangles"] for p in pieces[1:3]], [len(f) for f in self.fragments])
        self.assertEqual(self.b.evaluate("kolView.views()"), ["oblique", "axial", "coronal", "sagittal", "cut normal"])
        text = self.b.evaluate("document.body.innerText")
        for words in ("plan.xml", "plan written", "view written", "millimetres", "thickness", "fragment-2.stl", "volume"):
            self.assertIn(words, text)

    def test_screenshot_shows_the_bone_in_its_colour_where_it_is(self):
        x, y = self.screen_of(box_center(self.fragments[0]))
        pixel, (width, height, rows) = self.pixel_at(x, y)
        self.assertTrue(looks_like(pixel, hex_colour(self.piece("fragment 1")["color"])), pixel)
        self.assertEqual(rows[5][5], (28, 32, 40), "the background")
        sampled = {rows[j][i] for j in range(0, height, 8) for i in range(0, width, 8)}
        self.assertGreater(len(sampled), 50, "a blank picture")
        x2, y2 = self.screen_of(box_center(self.fragments[1]))
        self.assertTrue(looks_like(rows[int(y2)][int(x2)], hex_colour(self.piece("fragment 2")["color"])),
                        rows[int(y2)][int(x2)])

    def test_click_picks_a_surface_point_and_a_second_click_measures(self):
        self.b.evaluate("kolView.pick(-1e6, -1e6)")  # misses: the picks so far stay
        for k in (0, 1):
            self.b.click(*self.screen_of(box_center(self.fragments[k])))
        picks = self.b.evaluate("kolView.picks()")
        self.assertGreaterEqual(len(picks), 2)
        first, second = picks[-2:]
        self.assertEqual([first["piece"], second["piece"]], ["fragment 1", "fragment 2"])
        self.assertLess(distance_to_surface(first["point"], self.fragments[0]), 0.5)
        self.assertLess(distance_to_surface(second["point"], self.fragments[1]), 0.5)
        lines = self.b.evaluate("kolView.handlerLines()")
        self.assertEqual(lines[-2], "--handler P1=" + ",".join("%.3f" % v for v in first["point"]))
        measured = self.b.evaluate("document.querySelector('#picks .distance').textContent")
        self.assertEqual(measured, "distance P1 to P2: %.2f mm" % math.dist(first["point"], second["point"]))
        # A third click starts a new pair.
        self.b.click(*self.screen_of(box_center(self.fragments[0])))
        self.assertEqual(len(self.b.evaluate("kolView.picks()")), 1)

    def test_click_through_the_translucent_slab_picks_the_bone_behind_it(self):
        self.assertTrue(self.piece("osteotomy 0")["translucent"], "the slab is translucent at first")
        # Seen along +y, the slab reaches 1.5 mm in front of the bone here.
        x, y = self.screen_of((9.0, -13.5, 42.2))
        hit = self.b.evaluate("kolView.surfaceAt(%r, %r)" % (x, y))
        self.assertEqual(hit["piece"], "removed")
        self.b.evaluate("kolView.setTranslucent('osteotomy 0', false)")
        self.assertEqual(self.b.evaluate("kolView.surfaceAt(%r, %r)" % (x, y))["piece"], "osteotomy 0")

    def test_hiding_a_piece_takes_it_out_of_the_picture(self):
        x, y = self.screen_of(box_center(self.fragments[0]))
        colour = hex_colour(self.piece("fragment 1")["color"])
        # Its box in the legend, clicked as a person would.
        bx, by = self.b.evaluate("(() => { const r = document.querySelector('input[data-piece=\"fragment 1\"]')"
                                 ".getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        self.b.click(bx, by)
        self.assertFalse(self.piece("fragment 1")["shown"])
        pixel, _ = self.pixel_at(x, y)
        self.assertFalse(looks_like(pixel, colour), pixel)
        self.assertIsNone(self.b.evaluate("kolView.surfaceAt(%r, %r)" % (x, y)))
        self.b.click(bx, by)
        pixel, _ = self.pixel_at(x, y)
        self.assertTrue(looks_like(pixel, colour), pixel)

    def test_mouse_turns_and_zooms_the_view_and_a_drag_picks_nothing(self):
        top, bottom = (9.0, -5.0, 80.0), (9.0, -5.0, 10.0)
        aside = (40.0, 0.0, 45.0)  # away from the axis it turns about
        self.b.evaluate("kolView.setView('oblique')")  # the first view, which reset goes back to
        before = self.screen_of(aside)
        self.b.drag((250, 300), (400, 320))
        self.b.next_frames()
        self.assertGreater(math.dist(before, self.screen_of(aside)), 20, "the view turned")
        self.assertEqual(self.b.evaluate("kolView.picks()"), [], "a drag is no click")
        length = math.dist(self.screen_of(top), self.screen_of(bottom))
        for _ in range(4):
            self.b.wheel(330, 320, -120)  # towards the picture, a notch at a time
        self.b.next_frames()
        self.assertGreater(math.dist(self.screen_of(top), self.screen_of(bottom)), length * 1.1, "zoomed in")
        self.b.evaluate("document.getElementById('reset').click()")
        self.assertLess(math.dist(before, self.screen_of(aside)), 1.0, "reset: the first view again")

    def test_views_and_projections_keep_the_case_in_the_middle_at_its_size(self):
        center = self.b.evaluate("(() => { const r = document.querySelector('canvas').getBoundingClientRect(); "
                                 "return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        top, bottom = (9.0, -5.0, 80.0), (9.0, -5.0, 10.0)
        for view in ("axial", "coronal", "sagittal", "oblique", "cut normal"):
            self.b.evaluate("kolView.setView(%r)" % view)
            lengths = []
            for orthographic in ("false", "true"):
                self.b.evaluate("kolView.setOrthographic(%s)" % orthographic)
                self.assertEqual(self.b.evaluate("kolView.orthographic()"), orthographic == "true")
                a, b = self.screen_of(top), self.screen_of(bottom)
                lengths.append(math.dist(a, b))
            if view != "axial":  # the shaft is seen end on from above
                self.assertAlmostEqual(lengths[1] / lengths[0], 1.0, delta=0.1, msg=view)
        self.b.evaluate("kolView.setOrthographic(true); kolView.setView('axial')")
        shaft = self.screen_of((9.0, -5.0, 45.0))
        self.assertLess(math.dist(shaft, self.screen_of((9.0, -5.0, 80.0))), 1.0, "axial looks down z")
        self.assertLess(math.dist(self.screen_of(self.b.evaluate("kolView.center()")), center), 1.0)

    def test_the_demo_page_opens_too(self):
        page = os.path.join(self.demo, "cut-bone.html")
        with devtools.Browser(ARGS.chromium, width=1000, height=640) as other:
            other.open("file://" + os.path.abspath(page), "window.kolView && kolView.ready")
            self.assertEqual(other.problems(), [])
            # Two points picked and measured, for the picture.
            for fragment in self.fragments:
                other.click(*other.evaluate("kolView.screenOf([%r, %r, %r])" % box_center(fragment)))
            self.assertIsNotNone(other.evaluate("kolView.distance()"))
            other.next_frames()
            if ARGS.screenshot:
                with open(ARGS.screenshot, "wb") as f:
                    f.write(other.screenshot())


class CorrectedPageTest(unittest.TestCase):
    def test_the_corrected_bone_shows_the_moved_part_and_the_gap_in_their_own_colours(self):
        demo = os.path.join(ARGS.work, "osteotomy-demo")
        page = os.path.join(ARGS.work, "corrected.html")
        subprocess.run([ARGS.tool, "view", os.path.join(demo, "hinge.xml"), "--corrected",
                        os.path.join(demo, "open-wedge"), "-o", page], check=True, stdout=subprocess.DEVNULL)
        # Both are convex (the capsule on one side of a plane, between two planes): the mean of their
        # corners lies inside them, seen from any side.
        inside = {}
        for name, file in (("moved part", "moved.stl"), ("gap", "gap.stl")):
            corners = [c for t in read_stl(os.path.join(demo, "open-wedge", file)) for c in t]
            inside[name] = tuple(sum(c[i] for c in corners) / len(corners) for i in range(3))
        with devtools.Browser(ARGS.chromium, width=1000, height=640) as browser:
            browser.open("file://" + os.path.abspath(page), "window.kolView && kolView.ready")
            self.assertEqual(browser.problems(), [])
            pieces = {p["name"]: p for p in browser.evaluate("kolView.pieces()")}
            self.assertEqual(list(pieces), ["fixed part", "moved part", "gap", "osteotomy 0"])
            self.assertEqual(len({pieces[n]["color"] for n in ("fixed part", "moved part", "gap")}), 3)
            browser.evaluate("kolView.setShown('osteotomy 0', false); kolView.setView('coronal')")
            for name, hide in (("moved part", []), ("gap", ["fixed part", "moved part"])):
                for other in hide:
                    browser.evaluate("kolView.setShown(%r, false)" % other)
                x, y = browser.evaluate("kolView.screenOf([%r, %r, %r])" % inside[name])
                browser.next_frames()
                rows = devtools.decode_png(browser.screenshot())[2]
                pixel = rows[int(round(y))][int(round(x))]
                self.assertTrue(looks_like(pixel, hex_colour(pieces[name]["color"])), (name, pixel))


class GuideViewTest(unittest.TestCase):
    def test_the_guide_is_shown_on_the_bone_in_its_own_colour(self):
        demo = os.path.join(ARGS.work, "osteotomy-demo")
        guide, page = os.path.join(ARGS.work, "guide.stl"), os.path.join(ARGS.work, "guide.html")
        plan, bone = os.path.join(demo, "plan.xml"), os.path.join(demo, "bone.stl")
        subprocess.run([ARGS.tool, "guide", plan, bone, "-o", guide], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([ARGS.tool, "view", plan, "--bone", bone, "--guide", guide, "-o", page], check=True,
                       stdout=subprocess.DEVNULL)
        with devtools.Browser(ARGS.chromium, width=800, height=600) as browser:
            browser.open("file://" + os.path.abspath(page), "window.kolView && kolView.ready")
            self.assertEqual(browser.problems(), [])
            pieces = {p["name"]: p for p in browser.evaluate("kolView.pieces()")}
            self.assertEqual(list(pieces), ["bone", "guide", "osteotomy 0"])
            self.assertEqual(pieces["guide"]["triangles"], len(read_stl(guide)))
            colour = hex_colour(pieces["guide"]["color"])
            self.assertFalse(looks_like(colour, hex_colour(pieces["bone"]["color"])))
            self.assertIn("guide.stl", browser.evaluate("document.body.innerText"))
            # Seen in some standard view, where a click lands on the guide.
            seen = None
            for view in browser.evaluate("kolView.views()"):
                browser.evaluate("kolView.setView(%r)" % view)
                browser.next_frames()
                width, height, rows = devtools.decode_png(browser.screenshot())
                spots = [(x, y) for y in range(0, height, 4) for x in range(0, width, 4)
                         if looks_like(rows[y][x], colour)]
                if len(spots) > 100:
                    seen = spots[len(spots) // 2]
                    break
            self.assertIsNotNone(seen, "the guide is in no view")
            self.assertEqual(browser.evaluate("kolView.surfaceAt(%r, %r)" % seen)["piece"], "guide")


class OddPlanTest(unittest.TestCase):
    def test_a_handler_that_is_not_finite_is_left_out_and_the_page_works(self):
        demo = os.path.join(ARGS.work, "osteotomy-demo")
        with open(os.path.join(demo, "plan.xml"), encoding="utf-8") as f:
            plan = f.read()
        odd = os.path.join(ARGS.work, "nan-plan.xml")
        with open(odd, "w", encoding="utf-8") as f:
            f.write(plan.replace("<Coordinate>27 15 46</Coordinate>", "<Coordinate>nan 15 46</Coordinate>", 1))
        page = os.path.join(ARGS.work, "nan-plan.html")
        subprocess.run([ARGS.tool, "view", odd, "--bone", os.path.join(demo, "bone.stl"), "-o", page], check=True,
                       stdout=subprocess.DEVNULL)
        with devtools.Browser(ARGS.chromium) as browser:
            browser.open("file://" + os.path.abspath(page), "window.kolView && kolView.ready")
            self.assertEqual(browser.problems(), [])
            self.assertNotIn("cut normal", browser.evaluate("kolView.views()"))
            names = browser.evaluate("Array.from(document.querySelectorAll('#labels span')).map(s => s.textContent)")
            self.assertEqual(names, ["H1", "H2", "H4", "H5"])
            self.assertTrue(all(math.isfinite(v) for v in browser.evaluate("kolView.center()")))


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    if os.sep in ARGS.tool:
        ARGS.tool = os.path.abspath(ARGS.tool)  # the demo runs in the work folder
    ARGS.work = os.path.abspath(ARGS.work)
    ARGS.chromium = devtools.find_chromium()
    if ARGS.chromium is None:
        if os.environ.get("CI"):
            print("chromium is not installed, and CI must run the browser tests (scripts/install-deps.sh)")
            return 1
        print("skipped: chromium is not installed (scripts/install-deps.sh installs it)")
        return SKIP
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
