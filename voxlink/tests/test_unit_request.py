"""The request signature and the translation request without a network: the
signature against an independent HMAC, the canonical text, the headers and
the one POST seen by a recording stand-in for `requests`, and the ways out of
execute (statuses, exceptions, traceback entries, the handled exception)."""
import builtins
import gc
import hashlib
import hmac
import json
import logging
import sys
import types
import unittest

import requests

import support

support.set_settings()
import voxlink  # noqa: E402
from vornetic.VT.A.sdk_classes import NLUGeneratedCode  # noqa: E402
from vornetic.VT.A.status_code import Status, StatusCodeEnum  # noqa: E402

C = voxlink.NLUControl
EXAMPLE = "机器人移动到零点，并获取当前位置"


def independent_signature(secret, method, timestamp, nonce, body):
    text = method.upper() + "\n" + timestamp + "\n" + nonce + "\n" + body
    return hmac.new(secret.encode("utf-8"), text.encode("utf-8"), hashlib.sha256).hexdigest()


class Reply:
    status_code = 200

    def __init__(self, value=None, error=None):
        self.value, self.error = value, error

    def raise_for_status(self):
        if self.error:
            raise self.error

    def json(self):
        if isinstance(self.value, BaseException):
            raise self.value
        return self.value


class Recorder:
    """Stands in for the module-level name `requests`."""

    exceptions = requests.exceptions

    def __init__(self, reply=None, raises=None):
        self.calls = []
        self.reply = reply if reply is not None else Reply({"success": True, "needsApproval": False, "code": "X"})
        self.raises = raises

    def post(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.raises:
            raise self.raises
        return self.reply


class RequestTestCase(unittest.TestCase):
    def setUp(self):
        support.set_settings()
        self.o = C("192.168.1.10")
        self.capture = support.LogCapture()
        voxlink.logger.addHandler(self.capture)
        self.saved = dict(vars(voxlink))

    def tearDown(self):
        voxlink.logger.removeHandler(self.capture)
        for name in ("requests", "time", "secrets", "json", "hmac", "hashlib", "StatusCodeEnum", "logger",
                     "NLUTranslateFeedback", "NLUGeneratedCode"):
            setattr(voxlink, name, self.saved[name])

    def use(self, recorder):
        voxlink.requests = recorder
        return recorder


class SignatureTest(RequestTestCase):
    def test_against_independent_hmac(self):
        cases = [("POST", "1700000000000", "0" * 32, '{"a":1}'), ("post", "1", "n", "b"), ("Post", "1", "n", "b"),
                 ("POST", "", "", ""), ("POST", "1", "n", EXAMPLE), ("POST", "1\n2", "n\r", "b\n"),
                 ("ß", "1", "n", "b"), ("".join(["PO", "ST"]), "1", "n", "b")]
        for method, ts, nonce, body in cases:
            with self.subTest(method=method, body=body):
                sig = self.o._generate_signature(method, ts, nonce, body)
                self.assertEqual(sig, independent_signature(support.KEY_SECRET, method, ts, nonce, body))
                self.assertRegex(sig, "^[0-9a-f]{64}$")
        same = {self.o._generate_signature(m, "1", "n", "b") for m in ("post", "Post", "POST")}
        self.assertEqual(len(same), 1)
        self.assertNotEqual(self.o._generate_signature("POST", "1", "n", "b"),
                            self.o._generate_signature("POST", "1", "N", "b"))

    def test_signed_bytes_are_the_encoded_text(self):
        # The bytes handed to hmac.new, for every UTF-8 length and its
        # boundaries in every piece, ASCII runs around the 16-character
        # blocks, and texts below, at and above 512 code points (pieces
        # separated by the three line feeds), where the longest piece is
        # not always the body.
        seen = []

        def recording_new(key, message, digestmod):
            seen.append(message)
            return hmac.new(key, message, digestmod)

        voxlink.hmac = types.SimpleNamespace(new=recording_new)
        edges = "\x00\x7f\x80\xff\u07ff\u0800\ud7ff\ue000\uffff\U00010000\U0010ffff"
        cases = [("POST", "1", "n", edges), ("post", edges, "n", "b"), ("POST", "1", edges, "b"),
                 (edges, "1", "n", "b"), ("POST", "1", "n", "é" + EXAMPLE + "😀"),
                 ("POST", "1", "n", "a" * 15 + "é"), ("POST", "1", "n", "a" * 16 + "é" + "a" * 16),
                 ("POST", "1", "n", "é" + "a" * 31 + "\U0001f600" + "a" * 17),
                 ("POST", "1", "n", "a" * 502), ("POST", "1", "n", "a" * 503), ("POST", "1", "n", "a" * 504),
                 ("POST", "1", "n", "\x00" * 15 + "\x80" + "a" * 16), ("POST", "1", "n", "😀" * 503),
                 ("POST", "1", "n", "😀" * 504), ("POST", "1", "😀" * 2000, "b"), ("x" * 600, "1", "n", "b"),
                 ("POST", "1700000000000", "0" * 32, json.dumps({"naturalLanguage": EXAMPLE * 300, "robotIP": "1"},
                                                                ensure_ascii=False))]
        for method, ts, nonce, body in cases:
            with self.subTest(method=method[:20], timestamp=ts[:20], nonce=nonce[:20], body=body[:40]):
                del seen[:]
                text = method.upper() + "\n" + ts + "\n" + nonce + "\n" + body
                self.assertEqual(self.o._generate_signature(method, ts, nonce, body),
                                 independent_signature(support.KEY_SECRET, method, ts, nonce, body))
                self.assertEqual(seen, [text.encode("utf-8")])

    def test_surrogate_refused_with_the_whole_text(self):
        # Wherever the lone surrogate stands, also as half of a pair split
        # over two pieces, the error names the whole text to sign and the
        # surrogate's place in it, as encoding the joined text does.
        cases = [("P\udc80", "1", "n", "b"), ("POST", "\ud800", "n", "b"), ("POST", "1", "n\ud83d", "\ude00b"),
                 ("POST", "1", "n", EXAMPLE + "\udfff"), ("POST", "1", "n", "a" * 600 + "\ud800" + "b")]
        for args in cases:
            with self.subTest(args=[a[:20] for a in args]):
                text = args[0].upper() + "\n" + args[1] + "\n" + args[2] + "\n" + args[3]
                with self.assertRaises(UnicodeEncodeError) as expected:
                    text.encode("utf-8")
                e = support.raised(self, UnicodeEncodeError, lambda: self.o._generate_signature(*args))
                self.assertEqual((e.encoding, e.object, e.start, e.end, e.reason),
                                 (expected.exception.encoding, text, expected.exception.start,
                                  expected.exception.end, expected.exception.reason))
                self.assertEqual(support.own_entries(e),
                                 [(support.FILE_NAME, 68, "voxlink.NLUControl._generate_signature")])
        # The steps before the encoding still fail first.
        del voxlink.hmac
        e = support.raised(self, NameError, lambda: self.o._generate_signature("POST", "1", "n", "\ud800"))
        self.assertEqual(support.own_entries(e), [(support.FILE_NAME, 66, "voxlink.NLUControl._generate_signature")])
        self.tearDown()
        self.setUp()
        bare = C.__new__(C)
        e = support.raised(self, AttributeError, lambda: bare._generate_signature("POST", "1", "n", "\ud800"))
        self.assertEqual(support.own_entries(e), [(support.FILE_NAME, 67, "voxlink.NLUControl._generate_signature")])

    def test_secret_read_at_each_call(self):
        self.o._NLUControl__access_key_secret = ""
        self.assertEqual(self.o._generate_signature("POST", "1", "n", "b"),
                         independent_signature("", "POST", "1", "n", "b"))
        long_secret = "k" * 100
        self.o._NLUControl__access_key_secret = long_secret
        self.assertEqual(self.o._generate_signature("POST", "1", "n", "b"),
                         independent_signature(long_secret, "POST", "1", "n", "b"))

    def test_failures_and_their_lines(self):
        def bad_hexdigest():
            voxlink.hmac = types.SimpleNamespace(new=lambda k, m, d: types.SimpleNamespace(hexdigest=lambda: 5))

        cases = [  # preparation, arguments, exception, message, line
            (lambda: delattr(voxlink, "hmac"), ("POST", "1", "n", "b"), NameError, "name 'hmac' is not defined", 66),
            (lambda: delattr(voxlink, "hashlib"), ("POST", "1", "n", "b"), NameError,
             "name 'hashlib' is not defined", 69),
            (lambda: None, ("POST", "1", "n", "\ud800"), UnicodeEncodeError, None, 68),
            (bad_hexdigest, ("POST", "1", "n", "b"), TypeError, "Expected str, got int", 72),
        ]
        for prepare, args, exc, message, line in cases:
            with self.subTest(line=line):
                self.tearDown()
                self.setUp()
                prepare()
                e = support.raised(self, exc, lambda: self.o._generate_signature(*args))
                if message:
                    self.assertEqual(str(e), message)
                self.assertEqual(support.own_entries(e),
                                 [(support.FILE_NAME, line, "voxlink.NLUControl._generate_signature")])
        bare = C.__new__(C)
        e = support.raised(self, AttributeError, lambda: bare._generate_signature("POST", "1", "n", "b"))
        self.assertIn("_NLUControl__access_key_secret", str(e))
        self.assertEqual(support.own_entries(e), [(support.FILE_NAME, 67, "voxlink.NLUControl._generate_signature")])


class Probe:
    """Stands in for hmac's `new`: records its arguments, hands back a MAC."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return types.SimpleNamespace(hexdigest=lambda: "probe")


class ModuleNameTest(RequestTestCase):
    """hmac, new, hashlib and sha256 are whatever the module objects answer at
    the call: their namespace, a module-level __getattr__, a property of a
    module subclass, or the builtins."""

    def test_where_the_names_come_from(self):
        probe = Probe()
        sha = object()
        signed = (support.KEY_SECRET.encode("utf-8"), b"POST\n1\nn\nb")

        def module(name, **attrs):
            m = types.ModuleType(name)
            vars(m).update(attrs)
            return m

        class HmacWithProperty(types.ModuleType):
            new = property(lambda self: probe)

        class VoxWithProperty(types.ModuleType):
            hmac = property(lambda self: module("hmac", new=probe))

        def shadowed():
            m = HmacWithProperty("hmac")
            vars(m)["new"] = "hidden by the property"
            return m

        def unknown(name):
            raise AttributeError(name)

        cases = [  # name, preparation, digest constructor that new must get
            ("module namespace", lambda: setattr(voxlink, "hmac", module("hmac", new=probe)), hashlib.sha256),
            ("module __getattr__", lambda: setattr(voxlink, "hmac", module(
                "hmac", __getattr__=lambda n: probe if n == "new" else unknown(n))), hashlib.sha256),
            ("module subclass property", lambda: setattr(voxlink, "hmac", shadowed()), hashlib.sha256),
            ("hashlib __getattr__", lambda: (setattr(voxlink, "hmac", module("hmac", new=probe)), setattr(
                voxlink, "hashlib", module("hashlib", __getattr__=lambda n: sha if n == "sha256" else unknown(n)))),
             sha),
            ("own __getattr__", lambda: (delattr(voxlink, "hmac"), setattr(
                voxlink, "__getattr__", lambda n: module("hmac", new=probe) if n == "hmac" else unknown(n))),
             hashlib.sha256),
            ("own class property", lambda: setattr(voxlink, "__class__", VoxWithProperty), hashlib.sha256),
            ("builtins", lambda: (delattr(voxlink, "hmac"), setattr(builtins, "hmac", module("hmac", new=probe))),
             hashlib.sha256),
        ]
        for name, prepare, digest in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                del probe.calls[:]
                try:
                    prepare()
                    self.assertEqual(self.o._generate_signature("POST", "1", "n", "b"), "probe")
                finally:
                    voxlink.__class__ = types.ModuleType
                    vars(voxlink).pop("__getattr__", None)
                    vars(builtins).pop("hmac", None)
                self.assertEqual(probe.calls, [(signed + (digest,), {})])

    def test_missing_attributes(self):
        cases = [
            ("hmac", types.ModuleType("hmac"), "module 'hmac' has no attribute 'new'", 66),
            ("hashlib", types.ModuleType("hashlib"), "module 'hashlib' has no attribute 'sha256'", 69),
        ]
        for name, replacement, message, line in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                setattr(voxlink, name, replacement)
                e = support.raised(self, AttributeError, lambda: self.o._generate_signature("POST", "1", "n", "b"))
                self.assertEqual(str(e), message)
                self.assertEqual(support.own_entries(e),
                                 [(support.FILE_NAME, line, "voxlink.NLUControl._generate_signature")])

    def test_secret_encoded_by_its_own_encode(self):
        seen = []

        class Secret(str):
            def encode(self, *args, **kwargs):
                seen.append((args, kwargs))
                return b"another key"

        class NotText:
            def encode(self, *args, **kwargs):
                seen.append((args, kwargs))
                return b"k2"

        text = b"POST\n1\nn\nb"
        cases = [(Secret("x"), b"another key", 1), (NotText(), b"k2", 1), ("ключ", "ключ".encode("utf-8"), 0)]
        for secret, key, calls in cases:
            with self.subTest(secret=type(secret).__name__):
                del seen[:]
                self.o._NLUControl__access_key_secret = secret
                self.assertEqual(self.o._generate_signature("POST", "1", "n", "b"),
                                 hmac.new(key, text, hashlib.sha256).hexdigest())
                self.assertEqual(seen, [(("utf-8",), {})] * calls)
        for secret, exc in (("\ud800", UnicodeEncodeError), (b"bytes", AttributeError)):
            with self.subTest(secret=secret):
                self.o._NLUControl__access_key_secret = secret
                e = support.raised(self, exc, lambda: self.o._generate_signature("POST", "1", "n", "b"))
                self.assertEqual(support.own_entries(e),
                                 [(support.FILE_NAME, 67, "voxlink.NLUControl._generate_signature")])

    def test_keyword_values_held_for_the_call(self):
        """A keyword dict handed over as it is (as C callers do) may be emptied
        while the method runs, here by the lookup of hmac; the values stay."""
        kwargs = {"self": C("192.168.1.10"), "method": "".join(["po", "st"]), "timestamp": str(10 ** 12),
                  "nonce": "".join(["n"] * 32), "body": "".join(["{", "}"])}
        real = self.saved["hmac"]

        def module_getattr(name):
            if name != "hmac":
                raise AttributeError(name)
            kwargs.clear()
            gc.collect()
            [C("10.0.0.%d" % i) for i in range(50)]  # reuse what a premature release freed
            return real

        del voxlink.hmac
        voxlink.__getattr__ = module_getattr
        try:
            sig = support.call_raw(C._generate_signature, (), kwargs)
        finally:
            del voxlink.__getattr__
        self.assertEqual(kwargs, {})
        self.assertEqual(sig, independent_signature(support.KEY_SECRET, "POST", str(10 ** 12), "n" * 32, "{}"))


class RequestTest(RequestTestCase):
    def test_the_one_post(self):
        rec = self.use(Recorder())
        voxlink.time = types.SimpleNamespace(time=lambda: 1700000000.0009)
        pair = self.o.execute("  " + EXAMPLE + " ")
        self.assertEqual(pair, (NLUGeneratedCode(needs_approval=False, code="X"), StatusCodeEnum.OK))
        [(args, kwargs)] = rec.calls
        self.assertEqual(args, (support.API_URL,))
        self.assertEqual(list(kwargs), ["data", "headers", "timeout", "allow_redirects"])
        self.assertIs(kwargs["allow_redirects"], False)
        body_str = json.dumps({"naturalLanguage": EXAMPLE, "robotIP": "192.168.1.10"}, sort_keys=True,
                              separators=(",", ":"), ensure_ascii=False)
        self.assertEqual((len(body_str), len(body_str.encode("utf-8"))), (63, 95))
        self.assertEqual(kwargs["data"], body_str.encode("utf-8"))
        self.assertIs(type(kwargs["data"]), bytes)
        self.assertEqual(kwargs["timeout"], 180)
        headers = kwargs["headers"]
        self.assertEqual(list(headers), ["Content-Type", "x-access-key-id", "x-signature", "x-timestamp", "x-nonce"])
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(headers["x-access-key-id"], support.KEY_ID)
        self.assertEqual(headers["x-timestamp"], "1700000000000")
        self.assertRegex(headers["x-nonce"], "^[0-9a-f]{32}$")
        self.assertEqual(headers["x-signature"], independent_signature(
            support.KEY_SECRET, "POST", "1700000000000", headers["x-nonce"], body_str))
        self.assertNotIn(support.KEY_SECRET, repr(kwargs))
        self.assertEqual(self.capture.records, [])

    def test_canonical_text_escapes(self):
        cases = {'say "hi"': '"say \\"hi\\""', "a\tb": '"a\\tb"', "a\nb": '"a\\nb"', "a\x01b": '"a\\u0001b"',
                 "a/b\x7f": '"a/b\x7f"', "🤖": '"🤖"', "a\u2028b": '"a\u2028b"', "back\\": '"back\\\\"'}
        for command, encoded in cases.items():
            with self.subTest(command=command):
                rec = self.use(Recorder())
                self.o.execute(command)
                data = rec.calls[0][1]["data"].decode("utf-8")
                self.assertEqual(data, '{"naturalLanguage":%s,"robotIP":"192.168.1.10"}' % encoded)

    def test_reply_truth_and_fields(self):
        cases = [(True, True), (1, True), ("yes", True), (False, False), (0, False), ("", False), (None, False)]
        for success, is_success in cases:
            with self.subTest(success=success):
                self.use(Recorder(Reply({"success": success, "needsApproval": None, "code": None,
                                         "error": None})))
                pair = self.o.execute("go")
                if is_success:
                    self.assertEqual(pair, (NLUGeneratedCode(needs_approval=None, code=None), StatusCodeEnum.OK))
                else:
                    self.assertEqual(pair, (None, Status("NLU_ERROR", None)))
        self.assertEqual(self.capture.records, [])

    def test_requests_looked_up_at_each_call(self):
        first, second = Recorder(), Recorder()
        self.use(first)
        self.o.execute("a")
        self.use(second)
        self.o.execute("b")
        self.assertEqual((len(first.calls), len(second.calls)), (1, 1))


class WaysOutTest(RequestTestCase):
    def test_exceptions_taken_by_clauses(self):
        exc = requests.exceptions
        connect_timeout = exc.ConnectTimeout("connect timed out")
        cases = [  # what post raises, status name, message
            (connect_timeout, "NLU_TIMEOUT", "NLU服务请求超时 / NLU service request timeout"),
            (exc.ReadTimeout("slow"), "NLU_TIMEOUT", "NLU服务请求超时 / NLU service request timeout"),
            (exc.ConnectionError(""), "NLU_CONNECTION_ERROR", "无法连接到NLU服务 / Cannot connect to NLU service: "),
            (ValueError(""), "NLU_EXECUTION_ERROR", "NLU控制执行失败 / NLU control execution failed: "),
            (exc.HTTPError("weird", response=types.SimpleNamespace(status_code="4xx")), "NLU_HTTP_ERROR",
             "NLU服务返回HTTP错误: 4xx / NLU service returned HTTP error: weird"),
            (json.JSONDecodeError("Expecting value", "", 0), "NLU_INVALID_RESPONSE",
             "NLU服务返回的数据格式错误 / Invalid JSON response from NLU service: Expecting value: line 1 column 1 "
             "(char 0)"),
        ]
        for raised, status, message in cases:
            with self.subTest(status=status, exc=type(raised).__name__):
                self.capture.records.clear()
                self.use(Recorder(raises=raised))
                self.assertEqual(self.o.execute("go"), (None, Status(status, message)))
                self.assertEqual(self.capture.summary(), [("ERROR", message, [(support.FILE_NAME, 122,
                                                                              "voxlink.NLUControl.execute")])])

    def test_http_error_without_reply(self):
        self.use(Recorder(Reply(error=requests.exceptions.HTTPError("no reply"))))
        e = support.raised(self, AttributeError, lambda: self.o.execute("go"))
        self.assertIsInstance(e.__context__, requests.exceptions.HTTPError)
        self.assertEqual(support.own_entries(e), [(support.FILE_NAME, 152, "voxlink.NLUControl.execute")])
        self.assertEqual(support.own_entries(e.__context__), [(support.FILE_NAME, 130, "voxlink.NLUControl.execute")])
        self.assertEqual(self.capture.records, [])

    def test_interrupt_leaves_unlogged(self):
        self.use(Recorder(raises=KeyboardInterrupt()))
        e = support.raised(self, KeyboardInterrupt, lambda: self.o.execute("go"))
        self.assertEqual(support.own_entries(e), [(support.FILE_NAME, 122, "voxlink.NLUControl.execute")])
        self.assertEqual(self.capture.records, [])

    def test_failing_log_handler(self):
        class Failing(logging.Handler):
            def emit(self, record):
                raise RuntimeError("log down")

        self.use(Recorder(raises=requests.exceptions.ConnectionError("refused")))
        handler = Failing()
        handler.handleError = lambda record: (_ for _ in ()).throw(RuntimeError("log down"))
        voxlink.logger.addHandler(handler)
        try:
            e = support.raised(self, RuntimeError, lambda: self.o.execute("go"))
        finally:
            voxlink.logger.removeHandler(handler)
        self.assertEqual(str(e), "log down")
        self.assertIsInstance(e.__context__, requests.exceptions.ConnectionError)
        self.assertEqual(support.own_entries(e)[0], (support.FILE_NAME, 148, "voxlink.NLUControl.execute"))

    def test_steps_before_sending(self):
        rec = self.use(Recorder())
        del voxlink.secrets
        self.assertEqual(self.o.execute("go"), (None, Status(
            "NLU_EXECUTION_ERROR", "NLU控制执行失败 / NLU control execution failed: name 'secrets' is not defined")))
        self.assertEqual(self.capture.summary()[0][2], [(support.FILE_NAME, 105, "voxlink.NLUControl.execute")])
        voxlink.secrets = self.saved["secrets"]
        self.capture.records.clear()
        pair = self.o.execute("lone \ud800")
        self.assertEqual(pair[1].name, "NLU_EXECUTION_ERROR")
        self.assertIn("surrogates not allowed", pair[1].message)
        self.assertEqual(self.capture.summary()[0][2], [(support.FILE_NAME, 111, "voxlink.NLUControl.execute"),
                                                      (support.FILE_NAME, 68, "voxlink.NLUControl._generate_signature")])
        bare = C.__new__(C)
        self.assertEqual(bare.execute("   ")[1].name, "INVALID_PARAMETER")
        self.capture.records.clear()
        self.assertEqual(bare.execute("go")[1].name, "NLU_EXECUTION_ERROR")
        self.assertEqual(self.capture.summary()[0][2], [(support.FILE_NAME, 93, "voxlink.NLUControl.execute")])
        self.assertEqual(rec.calls, [])

    def test_blank_status_failure_raises(self):
        voxlink.StatusCodeEnum = types.SimpleNamespace(new_error=lambda name, msg: 1 / 0)
        e = support.raised(self, ZeroDivisionError, lambda: self.o.execute(" "))
        self.assertEqual(support.own_entries(e), [(support.FILE_NAME, 85, "voxlink.NLUControl.execute")])

    def test_exception_name_rebound_changes_nothing(self):
        self.use(Recorder(raises=ValueError("boom")))
        voxlink.Exception = KeyError
        try:
            self.assertEqual(self.o.execute("go")[1].name, "NLU_EXECUTION_ERROR")
        finally:
            del voxlink.Exception

    def test_handled_exception_handed_back(self):
        for recorder in (Recorder(), Recorder(raises=ValueError("x")), Recorder(raises=KeyboardInterrupt())):
            with self.subTest(raises=recorder.raises):
                self.use(recorder)
                try:
                    raise LookupError("the caller's")
                except LookupError as mine:
                    try:
                        self.o.execute("go")
                    except KeyboardInterrupt:
                        pass
                    self.assertIs(sys.exc_info()[1], mine)


if __name__ == "__main__":
    unittest.main()
