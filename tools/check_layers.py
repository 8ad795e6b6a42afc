#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or when anything outside
app/ (and its tests) includes a Qt Widgets header.

Layers, lowest first; folders on one line share a level and may include each other's headers:
  platform, gfx, core, assets, effects/<family> painters vector, effects (the table),
  scripting editing, app/doc, app.
Tests and benchmarks are held to the Qt Widgets rule only: they may pull in anything below app to
drive what they measure.
Usage: check_layers.py [ROOT]   (ROOT defaults to the folder above this script)
"""
import glob
import os
import re
import subprocess
import sys

LEVELS = [
    ["platform"],
    ["gfx"],
    ["core"],
    ["assets"],
    ["effects/photo", "effects/painting", "effects/drawing", "effects/stylize", "painters", "vector"],
    ["effects"],
    ["scripting", "editing"],
    ["app/doc"],
    ["app"],
]
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
# Used when no installed QtWidgets folder is found.
FALLBACK_WIDGETS = {"QApplication", "QWidget", "QMainWindow", "QDialog", "QLabel", "QPushButton",
                    "QListWidget", "QSlider", "QFrame", "QMessageBox", "QFileDialog", "QLayout",
                    "QVBoxLayout", "QHBoxLayout", "QScrollArea", "QMenu", "QToolButton", "QCheckBox"}


def level_of(path):
    """Level and folder of a path relative to the root, or (None, None) outside the layers."""
    best = (None, None)
    for i, folders in enumerate(LEVELS):
        for folder in folders:
            if (path == folder or path.startswith(folder + "/")) and (best[1] is None or len(folder) > len(best[1])):
                best = (i, folder)
    return best


def qt_include_dirs():
    dirs = []
    try:
        out = subprocess.run(["qmake6", "-query", "QT_INSTALL_HEADERS"], capture_output=True, text=True,
                             timeout=10)
        if out.returncode == 0 and out.stdout.strip():
            dirs.append(out.stdout.strip())
    except (OSError, subprocess.SubprocessError):
        pass
    dirs += glob.glob("/usr/include/*/qt6") + ["/usr/include/qt6"]
    return [d for d in dirs if os.path.isdir(os.path.join(d, "QtWidgets"))]


def widget_headers():
    dirs = qt_include_dirs()
    if not dirs:
        return FALLBACK_WIDGETS
    root = dirs[0]
    names = set(os.listdir(os.path.join(root, "QtWidgets")))
    for other in ("QtCore", "QtGui"):
        if os.path.isdir(os.path.join(root, other)):
            names -= set(os.listdir(os.path.join(root, other)))  # forwarding headers of moved classes
    return {n for n in names if n.startswith("Q")}


def is_widgets_include(name, widgets):
    return name.startswith("QtWidgets/") or name == "QtWidgets" or name in widgets


def tracked_sources(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others", "--exclude-standard"],
                             capture_output=True, text=True, check=True)
        files = out.stdout.split()
    except (OSError, subprocess.CalledProcessError):
        files = [os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs]
    return sorted(f for f in files if f.endswith(SOURCE_EXT) and not f.startswith(("build", ".")))


def check(root, files, widgets):
    problems = []
    for rel in files:
        own_level, own_folder = level_of(rel)
        in_tests = rel.startswith(("tests/", "bench/"))
        widgets_allowed = rel.startswith(("app/", "tests/app/", "bench/app/")) and not rel.startswith(
            ("app/doc/", "tests/app/doc/", "bench/app/doc/"))
        try:
            with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
        except OSError:
            continue
        for no, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(2)
            if not widgets_allowed and is_widgets_include(name, widgets):
                problems.append(f"{rel}:{no}: includes Qt Widgets header <{name}> outside app/")
                continue
            if in_tests or own_level is None or m.group(1) != '"':
                continue
            inc_level, inc_folder = level_of(name)
            if inc_level is not None and inc_level > own_level:
                problems.append(f"{rel}:{no}: {own_folder} includes \"{name}\" of the higher layer {inc_folder}")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    problems = check(root, tracked_sources(root), widget_headers())
    for p in problems:
        print(p)
    if problems:
        print(f"layer check: {len(problems)} include(s) break the layer order", file=sys.stderr)
        return 1
    print("layer check: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
