"""Loading of the voxlink module: the built file, its namespace, the import
statements and their failures, re-import, packages, interpreters, the
runtime version warning."""
import builtins
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import support

support.set_settings()
import voxlink  # noqa: E402


IMPORT_NAMES = ["hashlib", "hmac", "json", "logging", "secrets", "time", "Tuple", "requests",
                "NLUTranslateFeedback", "NLUGeneratedCode", "StatusCodeEnum", "logger"]


class BuiltFileTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("nm") and shutil.which("readelf"), "binutils missing")
    def test_only_export_and_no_libpython(self):
        nm = subprocess.run(["nm", "-D", "--defined-only", support.MODULE_FILE],
                            stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
        self.assertEqual([line.split()[-1] for line in nm.splitlines() if line.strip()], ["PyInit_voxlink"])
        dyn = subprocess.run(["readelf", "-d", support.MODULE_FILE],
                             stdout=subprocess.PIPE, universal_newlines=True, check=True).stdout
        needed = [line for line in dyn.splitlines() if "NEEDED" in line]
        self.assertTrue(needed)
        self.assertFalse([line for line in needed if "libpython" in line], needed)

    def test_stable_abi_file_name(self):
        self.assertEqual(os.path.basename(voxlink.__file__), "voxlink.abi3.so")


class NamespaceTest(unittest.TestCase):
    def test_entries_from_spec_and_builtins(self):
        spec = voxlink.__spec__
        self.assertIs(voxlink.__loader__, spec.loader)
        self.assertEqual(voxlink.__file__, spec.origin)
        self.assertEqual(voxlink.__package__, spec.parent)
        self.assertFalse(hasattr(voxlink, "__path__"))
        self.assertIs(vars(voxlink)["__builtins__"], builtins)
        self.assertEqual(voxlink.__name__, "voxlink")

    def test_doc(self):
        doc = voxlink.__doc__
        self.assertTrue(doc.startswith("\n"))
        self.assertTrue(doc.endswith(" Instruction: 自然语言控制机器人 / Natural Language Control for Robot\n"))
        for line in doc.split("\n")[1:-1]:
            self.assertTrue(line.startswith(" "), line)

    def test_imported_names_in_order(self):
        import hashlib, hmac, json, logging, secrets, time, typing, requests
        from vornetic.VT.A import sdk_classes, status_code
        names = list(vars(voxlink))
        bound = [n for n in names if n in IMPORT_NAMES]
        self.assertEqual(bound, IMPORT_NAMES)
        self.assertEqual(names[-1], "__test__")
        expected = {"hashlib": hashlib, "hmac": hmac, "json": json, "logging": logging, "secrets": secrets,
                    "time": time, "Tuple": typing.Tuple, "requests": requests,
                    "NLUTranslateFeedback": sdk_classes.NLUTranslateFeedback,
                    "NLUGeneratedCode": sdk_classes.NLUGeneratedCode,
                    "StatusCodeEnum": status_code.StatusCodeEnum, "logger": logging.getLogger("voxlink")}
        for name, value in expected.items():
            self.assertIs(getattr(voxlink, name), value, name)
        for module in ("typing", "vornetic", "sdk_classes", "status_code"):
            self.assertNotIn(module, vars(voxlink))

    def test_test_dict(self):
        self.assertEqual(voxlink.__test__, {})
        self.assertIs(type(voxlink.__test__), dict)

    def test_reimport_gives_same_module(self):
        before = (voxlink.logger, voxlink.__test__, getattr(voxlink, "NLUControl", None))
        del sys.modules["voxlink"]
        try:
            import voxlink as again
        finally:
            sys.modules["voxlink"] = voxlink
        self.assertIs(again, voxlink)
        self.assertEqual((again.logger, again.__test__, getattr(again, "NLUControl", None)), before)
        self.assertIs(again.__test__, before[1])


# Each of the eleven statements failing. A failed load records no module, so
# one fresh process can run the scenarios one after the other, each ending
# with the cause removed. A blocked module is taken out of the module table
# and refused by a meta-path finder, after the modules of the earlier
# statements have been imported for real.
FAILURE_SNIPPET = r"""
import importlib.abc, json, sys, traceback, types
SCENARIOS = %r
seen = {}
class Blocker(importlib.abc.MetaPathFinder):
    def __init__(self, target):
        self.target = target
    def find_spec(self, name, path, target=None):
        if name == self.target:
            seen["bound"] = [n for n in vars(sys.modules["voxlink"]) if not n.startswith("__")]
            raise ImportError("blocked by the test: " + name)
        return None
results = []
for target, mode, pre in SCENARIOS:
    for name in pre:
        __import__(name)
    seen.clear()
    saved = {}
    if mode == "block":
        saved[target] = sys.modules.pop(target, None)
        sys.meta_path.insert(0, Blocker(target))
    elif mode == "no-getLogger":
        saved["logging"] = sys.modules["logging"]
        sys.modules["logging"] = types.ModuleType("logging")
    elif mode == "half-sdk":
        import vornetic.VT.A
        saved["vornetic.VT.A.sdk_classes"] = sys.modules.get("vornetic.VT.A.sdk_classes")
        stub = types.ModuleType("vornetic.VT.A.sdk_classes")
        stub.NLUTranslateFeedback = object
        sys.modules["vornetic.VT.A.sdk_classes"] = stub
        vornetic.VT.A.sdk_classes = stub
    result = {}
    try:
        import voxlink
        result["loaded"] = True
    except BaseException as e:
        tb = [(f.filename, f.lineno, f.name) for f in traceback.extract_tb(e.__traceback__)]
        result.update(type=type(e).__name__, msg=str(e), own=[t for t in tb if t[0] == "VT/A/voxlink"],
                      in_table="voxlink" in sys.modules, bound=seen.get("bound"))
    sys.meta_path[:] = [f for f in sys.meta_path if not isinstance(f, Blocker)]
    for name, module in saved.items():
        if module is None:
            sys.modules.pop(name, None)
        else:
            sys.modules[name] = module
    if mode == "half-sdk" and saved["vornetic.VT.A.sdk_classes"] is not None:
        vornetic.VT.A.sdk_classes = saved["vornetic.VT.A.sdk_classes"]
    results.append(result)
# once the causes are gone, a later import in the same process succeeds
import voxlink
print(json.dumps([results, voxlink.logger.name, type(voxlink.NLUControl).__name__]))
"""

BEFORE = ["hashlib", "hmac", "json", "logging", "secrets", "time", "typing", "requests",
          "vornetic.VT.A.sdk_classes", "vornetic.VT.A.status_code"]


class ImportFailureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lines = [7, 8, 9, 10, 11, 12, 13, 15, 17, 18]
        scenarios = [(target, "block", BEFORE[:i]) for i, target in enumerate(BEFORE)]
        scenarios += [("logging", "no-getLogger", BEFORE), ("", "half-sdk", BEFORE)]
        cls.results, cls.later_logger, cls.later_class = support.run_snippet(FAILURE_SNIPPET % (scenarios,))

    def test_each_statement_failing(self):
        for i, (target, line) in enumerate(zip(BEFORE, self.lines)):
            with self.subTest(target=target):
                r = self.results[i]
                self.assertIn(r["type"], ("ImportError", "ModuleNotFoundError"))
                self.assertIn("blocked by the test: " + target, r["msg"])
                self.assertEqual(r["own"], [[support.FILE_NAME, line, "init voxlink"]])
                self.assertFalse(r["in_table"])
                names_before = [n for n in IMPORT_NAMES if n != "logger"][:len(r["bound"])]
                self.assertEqual(r["bound"], names_before)
        self.assertEqual((self.later_logger, self.later_class), ("voxlink", "type"))

    def test_names_bound_before_requests_fails(self):
        self.assertEqual(self.results[7]["bound"], ["hashlib", "hmac", "json", "logging", "secrets", "time", "Tuple"])

    def test_logger_statement_failing(self):
        r = self.results[10]
        self.assertEqual(r["type"], "AttributeError")
        self.assertEqual(r["own"], [[support.FILE_NAME, 20, "init voxlink"]])

    def test_missing_name_of_sdk_module(self):
        r = self.results[11]
        self.assertEqual((r["type"], r["msg"]), ("ImportError", "cannot import name NLUGeneratedCode"))
        self.assertEqual(r["own"], [[support.FILE_NAME, 17, "init voxlink"]])

    def test_from_import_falls_back_to_submodule_in_table(self):
        r = support.run_snippet(r"""
            import json, sys, types
            import vornetic.VT.A.sdk_classes as real
            stub = types.ModuleType("vornetic.VT.A.sdk_classes")
            stub.NLUTranslateFeedback = real.NLUTranslateFeedback
            sub = types.ModuleType("vornetic.VT.A.sdk_classes.NLUGeneratedCode")
            sys.modules["vornetic.VT.A.sdk_classes"] = stub
            sys.modules["vornetic.VT.A.sdk_classes.NLUGeneratedCode"] = sub
            import vornetic.VT.A
            vornetic.VT.A.sdk_classes = stub
            fake_requests = types.ModuleType("requests")
            sys.modules["requests"] = fake_requests
            import voxlink
            print(json.dumps([voxlink.NLUGeneratedCode is sub, voxlink.requests is fake_requests]))
        """)
        self.assertEqual(r, [True, True])


class PackageAndInterpreterTest(unittest.TestCase):
    def test_member_of_a_package(self):
        with tempfile.TemporaryDirectory() as tmp:
            pkg = os.path.join(tmp, "robotpkg")
            os.mkdir(pkg)
            open(os.path.join(pkg, "__init__.py"), "w").close()
            shutil.copy(support.MODULE_FILE, pkg)
            code = r"""
                import json, sys
                PRESET = %r
                if PRESET:
                    sys.modules["voxlink"] = "someone else's"
                import robotpkg.voxlink as m
                print(json.dumps([m.__name__, m.__package__, m.logger.name,
                                  sys.modules["voxlink"] is m, sys.modules["voxlink"] == "someone else's"]))
            """
            r = support.run_snippet(code % False, pythonpath_front=[tmp])
            self.assertEqual(r, ["robotpkg.voxlink", "robotpkg", "robotpkg.voxlink", True, False])
            r = support.run_snippet(code % True, pythonpath_front=[tmp])
            self.assertEqual(r, ["robotpkg.voxlink", "robotpkg", "robotpkg.voxlink", False, True])

    def test_exec_on_another_module_object(self):
        r = support.run_snippet(r"""
            import _imp, importlib.util, json
            spec = importlib.util.find_spec("voxlink")
            first, second = _imp.create_dynamic(spec), _imp.create_dynamic(spec)
            _imp.exec_dynamic(first)
            try:
                _imp.exec_dynamic(second)
                msg = None
            except RuntimeError as e:
                msg = str(e)
            _imp.exec_dynamic(first)
            print(json.dumps([msg, first is not second, _imp.create_dynamic(spec) is first,
                              "logger" in vars(second)]))
        """)
        self.assertEqual(r, ["Module 'voxlink' has already been imported. Re-initialisation is not supported.",
                             True, True, False])

    def test_second_interpreter_refused(self):
        for first_fails in (False, True):
            with self.subTest(first_import_failed=first_fails):
                r = support.run_snippet(SUBINTERPRETER_SNIPPET % first_fails)
                if r == "no subinterpreters":
                    self.skipTest("this runtime has no subinterpreter module")
                self.assertIn("Interpreter change detected - this module can only be loaded into one "
                              "interpreter per process.", r)


SUBINTERPRETER_SNIPPET = r"""
import json, os, sys, tempfile
FIRST_FAILS = %r
try:
    import _interpreters as interp
except ImportError:
    try:
        import _xxsubinterpreters as interp
    except ImportError:
        print(json.dumps("no subinterpreters")); sys.exit(0)
if FIRST_FAILS:
    sys.modules["requests"] = None  # makes the import machinery refuse it
    del sys.modules["requests"]
    import importlib.abc
    class Blocker(importlib.abc.MetaPathFinder):
        def find_spec(self, name, path, target=None):
            if name == "requests":
                raise ImportError("blocked")
    sys.meta_path.insert(0, Blocker())
    try:
        import voxlink
    except ImportError:
        pass
else:
    import voxlink
out = os.path.join(tempfile.mkdtemp(), "result")
code = ("import sys\n"
        "try:\n"
        "    import voxlink\n"
        "    r = 'loaded'\n"
        "except ImportError as e:\n"
        "    r = str(e)\n"
        "open(%%r, 'w').write(r)\n" %% out)
if hasattr(interp, "new_config"):
    iid = interp.create(interp.new_config("legacy"))
elif sys.version_info >= (3, 12):
    iid = interp.create(isolated=False)
else:
    iid = interp.create()
run = getattr(interp, "exec", None) or interp.run_string
run(iid, code)
print(json.dumps(open(out).read()))
"""


class VersionCheckTest(unittest.TestCase):
    """A build claiming a newer stable interface than the running one stands in
    for an older runtime: none older than 3.8 can load the module here."""

    def setUp(self):
        if not support.NEWER_ABI_DIR:
            self.skipTest("no newer-interface build")

    def test_warning_names_runtime_and_load_goes_on(self):
        r = support.run_snippet(r"""
            import json, sys, warnings
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                import voxlink
            print(json.dumps([[w.category.__name__, str(w.message)] for w in caught
                              if "voxlink" in str(w.message)] + [voxlink.logger.name]))
        """, pythonpath_front=[support.NEWER_ABI_DIR])
        v = "%d.%d" % sys.version_info[:2]
        self.assertEqual(r, [["RuntimeWarning",
                              "compile time Python version 3.99 of module 'voxlink' was newer than runtime "
                              "version " + v], "voxlink"])

    def test_warning_as_error_fails_the_load(self):
        r = support.run_snippet(r"""
            import json, sys, traceback
            try:
                import voxlink
                print(json.dumps("loaded"))
            except RuntimeWarning as e:
                tb = [f.filename for f in traceback.extract_tb(e.__traceback__)]
                print(json.dumps([str(e), "VT/A/voxlink" in tb, "voxlink" in sys.modules]))
        """, pythonpath_front=[support.NEWER_ABI_DIR], args=["-W", "error::RuntimeWarning"])
        self.assertEqual(r[1:], [False, False])
        self.assertTrue(r[0].startswith("compile time Python version 3.99 of module 'voxlink' was newer than"))

    def test_no_warning_from_the_real_build(self):
        r = support.run_snippet(r"""
            import json, warnings
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                import voxlink
            print(json.dumps([str(w.message) for w in caught if "voxlink" in str(w.message)]))
        """, args=["-W", "error::RuntimeWarning"])
        self.assertEqual(r, [])


if __name__ == "__main__":
    unittest.main()
