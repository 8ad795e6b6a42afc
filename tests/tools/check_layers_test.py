#!/usr/bin/env python3
"""The layer check on small trees: each case one file, the include it makes, whether it must fail."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check_layers.py")

CASES = [
    # file, include line, fails
    ("core/A.cpp", '#include "gfx/Image.h"', False),
    ("core/A.cpp", '#include "effects/photo/U_Denoise.h"', True),
    ("gfx/A.cpp", '#include "core/U_RunContext.h"', True),
    ("effects/photo/A.cpp", '#include "effects/painting/B.h"', False),   # one level
    ("effects/photo/A.cpp", '#include "effects/EffectTable.h"', True),   # the table is above the families
    ("effects/EffectTable.cpp", '#include "effects/photo/U_Denoise.h"', False),
    ("scripting/A.cpp", '#include "app/doc/U_WcTest.h"', True),
    ("app/doc/A.cpp", '#include "scripting/B.h"', False),
    ("app/doc/A.cpp", '#include "app/Unit1.h"', True),
    ("app/A.cpp", '#include <QWidget>', False),
    ("app/doc/A.cpp", '#include <QWidget>', True),
    ("core/A.cpp", '#include <QtWidgets/QLabel>', True),
    ("core/A.cpp", '#include <QImage>', False),
    ("tests/core/A_test.cpp", '#include "effects/EffectTable.h"', False),  # tests may reach up
    ("tests/core/A_test.cpp", '#include <QApplication>', True),
    ("tests/app/A_test.cpp", '#include <QApplication>', False),
]


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for rel, line, fails in CASES:
            with self.subTest(file=rel, include=line), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(root, rel), "w") as f:
                    f.write("// x\n" + line + "\n")
                r = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
                self.assertEqual(r.returncode != 0, fails, r.stdout + r.stderr)
                if fails:
                    self.assertIn(rel + ":2:", r.stdout)

    def test_this_tree_passes(self):
        r = subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
