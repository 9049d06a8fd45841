"""Time from opening a page of `osteotomy view` to its first picture, in headless Chromium with
software WebGL (SwiftShader), for a bone of about a million triangles beside the demo's small one,
interleaved, each in a fresh browser. Also the page's size against the bone's binary STL.

    python3 bench/view_open_bench.py --tool build/apps/osteotomy/osteotomy [--work DIR]
        [--repetitions 5] [--triangles 1000000]

"first picture" is the page's own clock (performance.now(), from the start of navigation) when the
frame after the first drawing comes; "ready" is the same seen from outside (DevTools), from the
navigation command to the page saying it is ready. Once open: a redraw (as each step of turning the
view makes) and a pick at the middle of the picture, each until its result can be read back."""

import argparse
import math
import os
import statistics
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))
import devtools  # noqa: E402


def capsule_stl(path, triangles, radius=14.0, length=400.0):
    """A closed, outward-oriented capsule along z (a long bone) of about that many triangles."""
    segments = 512
    rings = max(4, round(triangles / (2 * segments)))  # latitude bands, poles included
    cap = rings // 4
    # Rings of latitude from the bottom pole to the top: caps as quarter circles, the shaft between.
    heights = []
    for j in range(1, rings):
        if j <= cap:
            a = -math.pi / 2 + (math.pi / 2) * j / cap
            heights.append((radius * math.cos(a), radius * math.sin(a)))
        elif j >= rings - cap:
            a = (math.pi / 2) * (j - (rings - cap)) / cap
            heights.append((radius * math.cos(a), length + radius * math.sin(a)))
        else:
            heights.append((radius, length * (j - cap) / (rings - 2 * cap)))
    ring = [[(r * math.cos(2 * math.pi * i / segments), r * math.sin(2 * math.pi * i / segments), z)
             for i in range(segments)] for r, z in heights]
    bottom, top = (0.0, 0.0, -radius), (0.0, 0.0, length + radius)
    faces = []
    for i in range(segments):
        k = (i + 1) % segments
        faces.append((bottom, ring[0][k], ring[0][i]))
        faces.append((top, ring[-1][i], ring[-1][k]))
        for j in range(len(ring) - 1):
            a, b, c, d = ring[j][i], ring[j][k], ring[j + 1][k], ring[j + 1][i]
            faces.append((a, b, c))
            faces.append((a, c, d))
    data = bytearray(84 + 50 * len(faces))
    struct.pack_into("<I", data, 80, len(faces))
    for n, (a, b, c) in enumerate(faces):
        struct.pack_into("<12fH", data, 84 + 50 * n, 0, 0, 0, *a, *b, *c, 0)
    with open(path, "wb") as f:
        f.write(data)
    return len(faces)


def open_once(chromium, url):
    with devtools.Browser(chromium, width=1000, height=640, timeout=120) as browser:
        started = time.monotonic()
        browser.call("Page.navigate", {"url": url})
        while not browser.evaluate("Boolean(window.kolView && kolView.ready)"):
            time.sleep(0.01)
        ready = (time.monotonic() - started) * 1000
        first = browser.evaluate("kolView.firstPictureMs")
        redraw = browser.evaluate(
            "(() => { const gl = document.querySelector('canvas').getContext('webgl'); const px = new Uint8Array(4);"
            " const t = performance.now(); for (let i = 0; i < 5; ++i) { kolView.draw();"
            " gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px); } return (performance.now() - t) / 5; })()")
        pick = browser.evaluate(
            "(() => { const r = document.querySelector('canvas').getBoundingClientRect(); const t = performance.now();"
            " kolView.surfaceAt(r.x + r.width / 2, r.y + r.height / 2); return performance.now() - t; })()")
        smoothing = browser.evaluate("kolView.antialias")
        problems = browser.problems()
        if problems:
            raise RuntimeError("%s: %s" % (url, problems))
        return first, ready, redraw, pick, smoothing


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--work", default="view-bench")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--triangles", type=int, default=1000000)
    args = parser.parse_args()
    chromium = devtools.find_chromium()
    if chromium is None:
        sys.exit("chromium is not installed")
    os.makedirs(args.work, exist_ok=True)
    work = os.path.abspath(args.work)

    bone = os.path.join(work, "bone.stl")
    count = capsule_stl(bone, args.triangles)
    plan = os.path.join(work, "plan.xml")
    subprocess.run([args.tool, "create", "-o", plan, "--force", "--type", "Planar", "--handler", "A=-30,-30,195",
                    "--handler", "B=30,-30,200", "--handler", "C=30,30,205", "--handler", "D=-30,30,200",
                    "--thickness", "2"], check=True, stdout=subprocess.DEVNULL)
    big = os.path.join(work, "bone.html")
    started = time.monotonic()
    subprocess.run([args.tool, "view", plan, "--bone", bone, "-o", big, "--force"], check=True,
                   stdout=subprocess.DEVNULL)
    written = time.monotonic() - started
    demo = os.path.join(work, "demo")
    subprocess.run([args.tool, "demo", demo, "--force"], check=True, stdout=subprocess.DEVNULL)
    small = os.path.join(demo, "cut-bone.html")

    stl, html = os.path.getsize(bone), os.path.getsize(big)
    print("bone: %d triangles, binary STL %d bytes; page %d bytes: %.3fx the STL (osteotomy view took %.2f s)"
          % (count, stl, html, html / stl, written))
    # "smoothed": the same page with its edges smoothed (#smooth), as graphics hardware draws it.
    pages = (("bone", big, ""), ("demo", small, ""), ("smoothed", big, "#smooth"))
    runs = {name: [] for name, _, _ in pages}
    for _ in range(args.repetitions):
        for name, page, fragment in pages:
            runs[name].append(open_once(chromium, "file://" + page + fragment))
    for name, _, _ in pages:
        firsts = [r[0] for r in runs[name]]
        median = lambda k: statistics.median(r[k] for r in runs[name])  # noqa: E731
        print("%-8s first picture: median %5.0f ms (min %.0f, max %.0f); ready from outside %5.0f ms; "
              "redraw %4.0f ms, pick %4.0f ms (medians); edges smoothed: %s"
              % (name, statistics.median(firsts), min(firsts), max(firsts), median(1), median(2), median(3),
                 runs[name][0][4]))
    first = {name: statistics.median(r[0] for r in runs[name]) for name in runs}
    print("ratios of the medians, first picture: bone / demo %.2fx, smoothed / bone %.2fx"
          % (first["bone"] / first["demo"], first["smoothed"] / first["bone"]))


if __name__ == "__main__":
    main()
