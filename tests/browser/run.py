"""Runs one browser test file: exit 0 when every case passed, 77 (ctest's
skip) when the whole file was skipped for want of its browser, 1 otherwise."""

import os
import runpy
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
module = runpy.run_path(sys.argv[1], run_name="browser_test")
suite = unittest.TestSuite()
for value in module.values():
    if isinstance(value, type) and issubclass(value, unittest.TestCase) and value.__module__ == "browser_test":
        suite.addTests(unittest.defaultTestLoader.loadTestsFromTestCase(value))
result = unittest.TextTestRunner(verbosity=2).run(suite)
if not result.wasSuccessful():
    sys.exit(1)
skipped_whole = result.testsRun == 0 or len(result.skipped) == result.testsRun
if skipped_whole and result.skipped:
    print(result.skipped[0][1])  # the reason, on the last line for scripts/test
    sys.exit(77)
sys.exit(0)
