#!/bin/sh
# Times the classic painter's analysis routines next to OpenCV in one run, on the same pixels:
# GaussBlur of the 12 MP photo's green plane at sigma 2, 20, 160 beside cv2.GaussianBlur;
# DomainTransform of three planes (sigma 18 / 0.15) beside cv2.ximgproc.dtFilter (DTF_RF, 3
# iterations); BuildPlaneMap ("modern" settings) beside cv2.ximgproc SLIC (region size as our cell,
# 6 iterations; SLIC is only the superpixel step of the plane map); at 2 MP and on the 1200 x 800
# cut, each at 1, 2 and 8 threads; wall ms, and the process CPU ms. Needs python3-opencv with the
# contrib modules.
#   bench/painters/compare_opencv.sh <build folder> [work folder]
set -eu
build=$1
work=${2:-${TMPDIR:-/tmp}/ql_classic_compare}
mkdir -p "$work"
QL_BENCH_DUMP_12MP="$work/photo12mp.png" QL_BENCH_DUMP_DIR="$work" \
    "$build/bench/painters/painters_classic_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    2>/dev/null | awk '/_median/ { print "quillory", $1, $2, $3, $7 }'
cd "$work"
/usr/bin/python3 - <<'PY'
import time, cv2, numpy as np
def best(f, runs=3):
    # the fastest run's wall ms, with the process CPU ms of that run after it
    b, bc = 1e9, 0.0
    for _ in range(runs):
        t, c = time.perf_counter(), time.process_time(); f()
        t, c = time.perf_counter() - t, time.process_time() - c
        if t < b: b, bc = t, c
    return "%.1f ms (cpu %.1f ms)" % (b * 1000, bc * 1000)
big = cv2.imread("photo12mp.png")[:, :, 1].astype(np.float32) / 255
pics = {"2mp": cv2.imread("photo2mp.png"), "cut": cv2.imread("cut1200.png")}
for n in (1, 2, 8):
    cv2.setNumThreads(n)
    for s in (2, 20, 160):
        print("opencv GaussianBlur 12mp sigma %d threads %d: %s" % (s, n, best(lambda: cv2.GaussianBlur(big, (0, 0), s), 1 if s > 50 else 3)))
    for name, img in pics.items():
        f = img.astype(np.float32) / 255
        print("opencv dtFilter %s threads %d: %s" % (name, n, best(lambda: cv2.ximgproc.dtFilter(f, f, 18, 0.15, mode=cv2.ximgproc.DTF_RF, numIters=3))))
        cell = int(round(11 * max(img.shape[:2]) / 1600.0))
        lab = cv2.cvtColor(img, cv2.COLOR_BGR2Lab)
        def slic():
            s = cv2.ximgproc.createSuperpixelSLIC(lab, cv2.ximgproc.SLIC, cell, 10.0)
            s.iterate(6)
        print("opencv SLIC %s cell %d threads %d: %s" % (name, cell, n, best(slic, 2)))
PY
