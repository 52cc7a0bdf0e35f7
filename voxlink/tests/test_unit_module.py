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
import zlib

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


ZLIB_MISSING = ("Failed to import 'zlib.decompress' - cannot initialise module strings. voxlink was built with "
                "VOXLINK_COMPRESSED_STRINGS=1 and keeps its strings zlib-compressed.")
TIMEOUT_TEXT = "NLU服务请求超时 / NLU service request timeout"
HTTP_ERROR_TEXT = "NLU服务返回HTTP错误: "


def table_entries():
    """The entries of the generated stream, cut by their length words."""
    stream, lengths = support.generated_strings()
    data, offset, out = zlib.decompress(stream), 0, []
    for word in lengths:
        out.append(data[offset:offset + (word & 0x3FF)].decode("utf-8"))
        offset += word & 0x3FF
    return out, lengths, len(data)


class StringStorageTest(unittest.TestCase):
    """The texts and names as the build stores them in the module file."""

    def setUp(self):
        if not support.STRINGS_SOURCE:
            self.skipTest("the generated strings source is not known")

    def test_lengths_are_utf8_bytes(self):
        entries, lengths, total = table_entries()
        self.assertEqual(sum(lengths), total)
        self.assertEqual([w >> 10 for w in lengths], [0] * len(lengths))
        by_text = dict(zip(entries, lengths))
        self.assertEqual(by_text[TIMEOUT_TEXT], 51)
        self.assertEqual(by_text[HTTP_ERROR_TEXT], 27)
        # the module made its texts from these very entries
        self.assertIn(voxlink.NLUControl.__doc__, entries)
        self.assertIn(voxlink.NLUControl.execute.__annotations__["return"], entries)

    def test_identifiers_are_the_interned_strings(self):
        entries = set(table_entries()[0])
        keys = [k for k in list(vars(voxlink)) + list(vars(voxlink.NLUControl)) if k in entries]
        self.assertGreater(len(keys), 15)
        for key in keys:
            self.assertIs(key, sys.intern("".join(list(key))), key)

    def test_texts_not_in_the_file_in_clear(self):
        with open(support.MODULE_FILE, "rb") as f:
            data = f.read()
        self.assertIn(support.generated_strings()[0], data)
        for text in ("NLU service request timeout", "NLU服务请求超时", "Cannot connect to NLU service",
                     "Invalid JSON response from NLU service", "NLU control execution failed",
                     "Natural language command cannot be empty", "more strictly than PEP 484"):
            with self.subTest(text=text):
                self.assertNotIn(text.encode("utf-8"), data)


class StringsGeneratorTest(unittest.TestCase):
    """The build step that writes the stream: an entry it cannot store fails
    the build, named."""

    FIXTURE = ('#define VX_DOC "two " \\\n    "pieces"\n'
               '#define VX_TEXTS(X) X(DOC, VX_DOC) /* note */ X(ENTRY, "%s") \\\n    X(LAST, "\\n")\n'
               '#define VX_IDS(X) X(name, "name")\n')

    def generate(self, entry):
        with tempfile.TemporaryDirectory() as tmp:
            header, out = os.path.join(tmp, "strings.h"), os.path.join(tmp, "out.c")
            with open(header, "w", encoding="utf-8") as f:
                f.write(self.FIXTURE % entry)
            proc = subprocess.run([sys.executable, support.STRINGS_GENERATOR, header, out],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
            return proc.returncode, proc.stderr, support.generated_strings(out) if os.path.exists(out) else None

    def test_entries_stored_back_to_back(self):
        for entry, value in (("é" * 511 + "x", "é" * 511 + "x"), ("\\x41\\102\\tz", "AB\tz"), ("", "")):
            with self.subTest(length=len(value.encode())):
                rc, err, (stream, lengths) = self.generate(entry)
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(zlib.decompress(stream), ("two pieces" + value + "\nname").encode())
                self.assertEqual(lengths, [10, len(value.encode()), 1, 4])

    def test_entry_that_cannot_be_stored_fails_named(self):
        for entry, why in (("é" * 512, "is 1024 bytes long"), ("ok\\377", "is not valid UTF-8"),
                           ("\\355\\240\\200", "is not valid UTF-8")):
            with self.subTest(why=why):
                rc, err, written = self.generate(entry)
                self.assertNotEqual(rc, 0)
                self.assertIn("VX_TEXTS entry ENTRY " + why, err)
                self.assertIsNone(written)


# One load of the module in a fresh interpreter with zlib changed as CASE
# says, then zlib made whole again and the module imported once more. A
# stand-in decompress records each call and hands back what the real one
# gives, except where the case spoils it.
STRINGS_LOAD_SNIPPET = r"""
import gc, json, sys, traceback, types, weakref, zlib
CASE = %r
real = zlib.decompress
calls, alive, freed = [], [], []
class Data(bytes):
    def __del__(self):
        freed.append(True)
def stand_in(*args, **kwargs):
    view = args[0] if args else None
    calls.append({"args": [type(a).__name__ for a in args], "kwargs": sorted(kwargs),
                  "readonly": view.readonly, "over_copy": view.obj is not None, "stream": bytes(view).hex()})
    alive.append(lambda ref=weakref.ref(view): ref() is not None)
    if CASE == "raises":
        raise zlib.error("stream refused by the test")
    data = real(*args, **kwargs)
    alive.append(lambda: len(freed) < 1)
    return Data({"short": data[:-1], "not-utf8": data[:-1] + b"\xff"}.get(CASE, data))
if CASE == "blocked":
    sys.modules["zlib"] = None
elif CASE == "no-decompress":
    sys.modules["zlib"] = types.ModuleType("zlib")
else:
    zlib.decompress = stand_in
refs = sys.getrefcount(stand_in)
try:
    import voxlink
    first = {"loaded": True}
except BaseException as e:
    own = [t for t in traceback.extract_tb(e.__traceback__) if t[0] == "VT/A/voxlink"]
    first = {"type": type(e).__name__, "msg": str(e), "own": len(own), "in_table": "voxlink" in sys.modules,
             "context": e.__context__ is not None}
gc.collect()
first.update(refs_kept=sys.getrefcount(stand_in) - refs, alive=[still() for still in alive])
if CASE != "records":
    sys.modules["zlib"] = zlib
    zlib.decompress = real
loaded = sys.modules.pop("voxlink", None)
import voxlink
again = {"same": voxlink is loaded, "doc": voxlink.NLUControl.__doc__,
         "interned": all(k is sys.intern("".join(list(k))) for k in vars(voxlink.NLUControl))}
print(json.dumps([first, calls, again]))
"""


class StringLoadTest(unittest.TestCase):
    """Unpacking the stream at load, each case in a fresh interpreter."""

    def run_case(self, case):
        return support.run_snippet(STRINGS_LOAD_SNIPPET % case)

    def test_failures_keep_their_error_and_a_later_import_loads(self):
        # (case, exception type, start of its message, calls of decompress)
        cases = [("blocked", "ImportError", ZLIB_MISSING, 0),
                 ("no-decompress", "ImportError", ZLIB_MISSING, 0),
                 ("raises", "error", "stream refused by the test", 1),
                 ("not-utf8", "UnicodeDecodeError", "'utf-8' codec can't decode byte 0xff", 1),
                 # another decompress handing back fewer bytes than the lengths
                 # cover is refused before anything is read past them
                 ("short", "ValueError", "module strings decompressed to", 1)]
        doc = voxlink.NLUControl.__doc__
        for case, exc_type, msg, ncalls in cases:
            with self.subTest(case=case):
                first, calls, again = self.run_case(case)
                self.assertEqual(first["type"], exc_type, first)
                self.assertTrue(first["msg"].startswith(msg), first["msg"])
                if exc_type == "ImportError":
                    self.assertEqual(first["msg"], ZLIB_MISSING)
                self.assertEqual((first["own"], first["in_table"], first["context"]), (0, False, False))
                self.assertEqual(len(calls), ncalls)
                # the view, the function and the decompressed bytes are let go
                self.assertEqual((first["refs_kept"], any(first["alive"])), (0, False))
                self.assertEqual((again["same"], again["doc"], again["interned"]), (False, doc, True))

    def test_decompress_called_once_with_a_read_only_view_of_the_stream(self):
        first, calls, again = self.run_case("records")
        self.assertEqual(first, {"loaded": True, "refs_kept": 0, "alive": [False, False]})
        self.assertEqual(len(calls), 1, "a second import made the strings again")
        call = calls[0]
        self.assertEqual((call["args"], call["kwargs"], call["readonly"], call["over_copy"]),
                         (["memoryview"], [], True, False))
        if support.STRINGS_SOURCE:
            self.assertEqual(call["stream"], support.generated_strings()[0].hex())
        self.assertTrue(again["same"])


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
