#!/bin/sh
# The smart eraser beside OpenCV's cv::inpaint (Telea and Navier-Stokes, radius 3) and G'MIC's
# inpaint_pde and inpaint_matchpatch on six photos with painted holes whose truth is known (the
# photo before painting): PSNR and mean gradient error over the hole, seconds per fill, and a
# contact sheet per case (hole, ours, Telea, NS, pde, matchpatch; whole picture and 100 % crop).
# Needs python3-opencv (run by /usr/bin/python3), gmic and ImageMagick, installed by hand (not
# dependencies of the program).
# Usage: bench/editing/compare_eraser.sh <build folder> <output folder>
set -e
B=$(cd "${1:-build}" && pwd)
O=${2:-${TMPDIR:-/tmp}/ql_eraser_compare}
D=$(cd "$(dirname "$0")/../../../shared/testdata/photos" && pwd)
mkdir -p "$O"
QL_ERASE="$B/bench/editing/ql_erase_file" PHOTOS="$D" OUT="$O" /usr/bin/python3 - <<'PY'
import os, subprocess, time
import cv2, numpy as np
erase, photos, out = os.environ["QL_ERASE"], os.environ["PHOTOS"], os.environ["OUT"]

def stroke(shape, pts, width):
    m = np.zeros(shape[:2], np.uint8)
    cv2.polylines(m, [np.array(pts, np.int32)], False, 255, width)
    return m

def case_list():
    c = []
    p = cv2.imread(f"{photos}/opencv_leuven_street.jpg")
    c.append(("scratch20", p, [stroke(p.shape, [(90, 60), (380, 470), (700, 420)], 20)]))
    p = cv2.imread(f"{photos}/chelsea.png")
    c.append(("stroke60", p, [stroke(p.shape, [(60, 250), (230, 140), (420, 70)], 60)]))
    p = cv2.imread(f"{photos}/plasma_ColorfulCups_2560x1600.jpg")
    c.append(("stroke150_edge", p, [stroke(p.shape, [(700, 300), (1100, 1300)], 150)]))
    p = cv2.imread(f"{photos}/plasma_FallenLeaf_2560x1600.jpg")
    m = np.zeros(p.shape[:2], np.uint8); m[560:1040, 1000:1480] = 255
    c.append(("blob480_texture", p, [m]))
    p = cv2.copyMakeBorder(cv2.imread(f"{photos}/coffee.png"), 24, 24, 24, 24, cv2.BORDER_CONSTANT, value=(245, 245, 245))
    c.append(("frame_touch", p, [stroke(p.shape, [(4, 200), (260, 230)], 30)]))
    p = cv2.imread(f"{photos}/opencv_building.jpg")
    c.append(("re_erased", p, [stroke(p.shape, [(300, 150), (320, 450)], 24),
                               stroke(p.shape, [(250, 300), (420, 300)], 24)]))
    return c

def grad(img):
    g = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float32)
    return cv2.Sobel(g, cv2.CV_32F, 1, 0, ksize=3), cv2.Sobel(g, cv2.CV_32F, 0, 1, ksize=3)

def scores(res, truth, hole):
    h = hole > 0
    d = (res.astype(np.float64) - truth.astype(np.float64))[h]
    mse = np.mean(d * d)
    psnr = 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
    rx, ry = grad(res); tx, ty = grad(truth)
    ge = np.mean(np.hypot(rx - tx, ry - ty)[h])
    return psnr, ge

def ours(name, pic, masks):
    src = f"{out}/{name}_in.png"; cv2.imwrite(src, pic)
    t = 0.0; donor = None
    for i, m in enumerate(masks):
        mf = f"{out}/{name}_m{i}.png"; cv2.imwrite(mf, m)
        res, er = f"{out}/{name}_ours.png", f"{out}/{name}_erased{i}.png"
        args = [erase, src, mf, res, er] + ([donor] if donor else [])
        t += float(subprocess.check_output(args).decode().strip())
        src, donor = res, er
    return cv2.imread(f"{out}/{name}_ours.png"), t

def gmic(name, pic, hole, cmd):
    src, mf, res = f"{out}/{name}_in.png", f"{out}/{name}_hole.png", f"{out}/{name}_{cmd}.png"
    cv2.imwrite(mf, hole)
    t0 = time.perf_counter()
    subprocess.check_call(["gmic", "-v", "-1", src, mf, f"{cmd}[0]", "[1]", "-o[0]", res],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cv2.imread(res), time.perf_counter() - t0

rows = []
for name, pic, masks in case_list():
    hole = np.zeros(pic.shape[:2], np.uint8)
    for m in masks: hole |= m
    results = {}
    results["ours"] = ours(name, pic, masks)
    for label, flag in (("telea", cv2.INPAINT_TELEA), ("ns", cv2.INPAINT_NS)):
        t0 = time.perf_counter(); r = cv2.inpaint(pic, hole, 3, flag); results[label] = (r, time.perf_counter() - t0)
        cv2.imwrite(f"{out}/{name}_{label}.png", r)
    for cmd in ("inpaint_pde", "inpaint_matchpatch"):
        results[cmd] = gmic(name, pic, hole, cmd)
    shown = pic.copy(); shown[hole > 0] = (255, 0, 255)
    cv2.imwrite(f"{out}/{name}_shown.png", shown)
    ys, xs = np.nonzero(hole); cy, cx = int(ys.mean()), int(xs.mean())
    s = min(400, pic.shape[0], pic.shape[1])
    y0 = max(0, min(pic.shape[0] - s, cy - s // 2)); x0 = max(0, min(pic.shape[1] - s, cx - s // 2))
    tiles = [shown] + [results[k][0] for k in ("ours", "telea", "ns", "inpaint_pde", "inpaint_matchpatch")]
    scale = 400.0 / pic.shape[1]
    whole = np.hstack([cv2.resize(t, (400, int(pic.shape[0] * scale)), interpolation=cv2.INTER_AREA) for t in tiles])
    crops = np.hstack([t[y0:y0 + s, x0:x0 + s] for t in tiles])
    cv2.imwrite(f"{out}/sheet_{name}_whole.png", whole)
    cv2.imwrite(f"{out}/sheet_{name}_crop.png", crops)
    for k, (r, t) in results.items():
        p, g = scores(r, pic, hole)
        rows.append((name, k, p, g, t, int(np.count_nonzero(hole))))
print(f"{'case':18} {'method':20} {'PSNR dB':>8} {'grad err':>9} {'seconds':>8} {'hole px':>8}")
for r in rows:
    print(f"{r[0]:18} {r[1]:20} {r[2]:8.2f} {r[3]:9.2f} {r[4]:8.3f} {r[5]:8d}")
PY

# The 12-megapixel photo with the bench's holes: our bench at 1, 2 and 8 threads, then the other
# tools on the same pixels (G'MIC only on the 0.23 MP blob: it takes minutes per fill).
QL_BENCH_DUMP_12MP="$O/photo12.png" QL_BENCH_DUMP_MASKS="$O" \
    "$B/bench/editing/editing_eraser_bench" --benchmark_counters_tabular=true 2>/dev/null
OUT="$O" /usr/bin/python3 - <<'PY'
import os, subprocess, time
import cv2
out = os.environ["OUT"]
p = cv2.imread(f"{out}/photo12.png")
for name in ("blob480", "stroke20", "stroke60", "stroke150"):
    m = cv2.imread(f"{out}/{name}.png", 0)
    for label, flag in (("telea", cv2.INPAINT_TELEA), ("ns", cv2.INPAINT_NS)):
        t0 = time.perf_counter(); cv2.inpaint(p, m, 3, flag)
        print(f"12MP {name:10} cv2 {label:6} {time.perf_counter() - t0:8.3f} s")
    if name == "blob480":
        cv2.imwrite(f"{out}/{name}_bin.png", (m > 0).astype("uint8") * 255)
        for cmd in ("inpaint_pde", "inpaint_matchpatch"):
            t0 = time.perf_counter()
            subprocess.call(["gmic", "-v", "-1", f"{out}/photo12.png", f"{out}/{name}_bin.png", f"{cmd}[0]", "[1]",
                             "-o[0]", f"{out}/12mp_{cmd}.png"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"12MP {name:10} gmic {cmd:18} {time.perf_counter() - t0:8.3f} s (wall, with decoding)")
PY
