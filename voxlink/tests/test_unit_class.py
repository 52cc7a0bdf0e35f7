"""The class NLUControl: its method objects as introspection sees them, the
argument binding of the three methods, the constructor and its settings."""
import copy
import decimal
import inspect
import os
import pickle
import sys
import unittest

import support

support.set_settings()
import voxlink  # noqa: E402

C = voxlink.NLUControl
NOTE = ("Note that this module checks argument types exactly, more strictly than PEP 484 type hints require, "
        "and refuses subclasses of built-in types. Passing subclasses would need the module built with these "
        "exact checks turned off.")

INIT_DOC = "\n        初始化自然语言控制类 / Initialize NLU Control class\n\n" \
           "        :param controller_ip: 控制柜IP / Controller IP\n        "
SIGN_DOC = ("\n        生成API签名 / Generate API signature\n"
            "        签名算法: HMAC-SHA256(AccessKeySecret, StringToSign)\n"
            "        StringToSign = HTTPMethod + '\n' + Timestamp + '\n' + Nonce + '\n' + Body\n\n"
            "        :param method: HTTP方法 / HTTP method\n"
            "        :param timestamp: 时间戳（毫秒）/ Timestamp in milliseconds\n"
            "        :param nonce: 随机字符串 / Random nonce string\n"
            "        :param body: 请求体JSON字符串 / Request body JSON string\n"
            "        :return: 签名hex字符串 / Signature hex string\n        ")
EXECUTE_DOC = ("\n        通过自然语言控制机器人 / Control robot through natural language\n\n"
               "        :param natural_language: 自然语言指令，例如 \"机器人移动到零点，并获取当前位置\" / "
               "Natural language command\n\n"
               "        :return Tuple[NLUGeneratedCode, StatusCodeEnum]: 函数执行结果 / Function execution result\n"
               "        ")

METHODS = {  # name: (signature text, annotations, doc, doc length, lines, line, locals)
    "__init__": ("(self, controller_ip: 'str')", {"controller_ip": "str"}, INIT_DOC, 112, 5, 29,
                 ("self", "controller_ip")),
    "_generate_signature": (
        "(self, method: 'str', timestamp: 'str', nonce: 'str', body: 'str') -> 'str'",
        {"method": "str", "timestamp": "str", "nonce": "str", "body": "str", "return": "str"},
        SIGN_DOC, 450, 14, 44, ("self", "method", "timestamp", "nonce", "body", "string_to_sign", "signature")),
    "execute": ("(self, natural_language: 'str') -> 'Tuple[NLUGeneratedCode, StatusCodeEnum]'",
                {"natural_language": "str", "return": "Tuple[NLUGeneratedCode, StatusCodeEnum]"},
                EXECUTE_DOC, 253, 7, 74,
                ("self", "natural_language", "request_data", "headers", "timestamp", "nonce", "body_str",
                 "signature", "response", "result", "feedback", "error_msg", "e")),
}


class StrSub(str):
    pass


class Outer:
    class Inner:
        pass


class Meta(type):
    def __getattribute__(cls, name):
        if name == "__qualname__":
            raise RuntimeError("no name")
        return super().__getattribute__(name)


class Unnamed(metaclass=Meta):
    pass


class OddModule:
    pass


OddModule.__module__ = 5


class ClassTest(unittest.TestCase):
    def test_class_object(self):
        self.assertIs(type(C), type)
        self.assertEqual(C.__bases__, (object,))
        self.assertEqual((C.__name__, C.__qualname__, C.__module__), ("NLUControl", "NLUControl", "voxlink"))
        self.assertEqual(list(C.__dict__)[:5], ["__module__", "__doc__", "__init__", "_generate_signature",
                                                "execute"])
        self.assertNotIn("__qualname__", C.__dict__)
        self.assertEqual(C.__doc__, "\n    自然语言控制类 / Natural Language Control Class\n"
                                    "    通过自然语言控制机器人运动 / Control robot motion through natural language\n    ")
        self.assertEqual(len(C.__doc__), 116)
        self.assertIs(voxlink.NLUControl, C)
        self.assertEqual(list(vars(voxlink))[-2:], ["NLUControl", "__test__"])

    def test_method_objects(self):
        for name, (sig, ann, doc, doc_len, doc_lines, line, local_names) in METHODS.items():
            with self.subTest(method=name):
                f = C.__dict__[name]
                self.assertIs(getattr(C, name), f)
                self.assertEqual(str(inspect.signature(f)), sig)
                self.assertEqual(f.__annotations__, ann)
                self.assertEqual(list(f.__annotations__), list(ann))
                self.assertEqual(f.__doc__, doc)
                self.assertEqual((len(f.__doc__), len(f.__doc__.split("\n"))), (doc_len, doc_lines))
                self.assertEqual((f.__name__, f.__qualname__, f.__module__), (name, "NLUControl." + name, "voxlink"))
                self.assertIsNone(f.__defaults__)
                self.assertIsNone(f.__kwdefaults__)
                self.assertIsNone(f.__closure__)
                self.assertIs(f.__globals__, vars(voxlink))
                self.assertEqual(f.__dict__, {})
                code = f.__code__
                self.assertEqual((code.co_name, code.co_filename, code.co_firstlineno),
                                 (name, support.FILE_NAME, line))
                self.assertEqual(code.co_argcount, len(inspect.signature(f).parameters))
                self.assertEqual((code.co_posonlyargcount, code.co_kwonlyargcount), (0, 0))
                self.assertEqual((code.co_nlocals, code.co_varnames), (len(local_names), local_names))
                self.assertEqual((code.co_code, code.co_consts, code.co_names), (b"", (), ()))
                self.assertLessEqual(code.co_stacksize, 1)  # 3.11 on raises 0 to 1 itself
                # before 3.10 the runtime itself adds CO_NOFREE to a code object without free variables
                self.assertEqual(code.co_flags & ~getattr(inspect, "CO_NOFREE", 0),
                                 inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS)
                for attr in ("__code__", "__globals__", "__closure__"):
                    with self.assertRaises(AttributeError):
                        setattr(f, attr, None)

    def test_binding(self):
        o = C("10.0.0.1")
        first, second = o.execute, o.execute
        self.assertIsNot(first, second)
        self.assertIs(first.__func__, C.__dict__["execute"])
        self.assertIs(first.__self__, o)
        self.assertEqual(str(inspect.signature(o.execute)),
                         "(natural_language: 'str') -> 'Tuple[NLUGeneratedCode, StatusCodeEnum]'")
        self.assertEqual(C.execute(o, " "), o.execute(" "))
        self.assertEqual(C.execute(42, "")[0], None)  # self passes unchecked

    def test_pickled_and_copied_by_reference(self):
        for name in METHODS:
            f = C.__dict__[name]
            self.assertIs(pickle.loads(pickle.dumps(f)), f)
            self.assertIs(copy.copy(f), f)
            self.assertIs(copy.deepcopy(f), f)

    def test_function_type_not_callable(self):
        with self.assertRaises(TypeError):
            type(C.execute)()

    def test_own_attribute_dict(self):
        f = C.__dict__["execute"]
        f.marker = 1
        try:
            self.assertEqual((f.marker, f.__dict__), (1, {"marker": 1}))
        finally:
            del f.marker
        self.assertEqual(f.__dict__, {})

    def test_subclass(self):
        class Sub(C):
            def execute(self, natural_language):
                return ("sub", C.execute(self, natural_language))
        s = Sub(controller_ip="1.1.1.1")
        self.assertEqual(s._NLUControl__controller_ip, "1.1.1.1")
        self.assertEqual(s.execute("")[0], "sub")


call_raw = support.call_raw


class BindingTest(unittest.TestCase):
    def setUp(self):
        self.o = C("10.0.0.1")

    def check(self, call, message, line):
        e = support.raised(self, TypeError, call)
        self.assertEqual(str(e), message)
        own = support.own_entries(e)
        name = {29: "__init__", 44: "_generate_signature", 74: "execute"}.get(line)
        self.assertEqual(own, [] if line is None else [(support.FILE_NAME, line, "voxlink.NLUControl." + name)])

    def test_count_and_keyword_errors(self):
        o = self.o
        arity = "%s() takes exactly %d positional arguments (%d given)"
        cases = [
            (lambda: C(), arity % ("__init__", 2, 1), 29),
            (lambda: C("a", "b"), arity % ("__init__", 2, 3), 29),
            (lambda: C(ip="a"), "__init__() got an unexpected keyword argument 'ip'", 29),
            (lambda: C("a", controller_ip="a"), "__init__() got multiple values for keyword argument "
                                                "'controller_ip'", 29),
            (lambda: C(self=1, controller_ip="a"), "__init__() got multiple values for keyword argument 'self'", 29),
            (lambda: o.execute(), arity % ("execute", 2, 1), 74),
            (lambda: o.execute("a", "b"), arity % ("execute", 2, 3), 74),
            (lambda: C.execute(natural_language="x"), arity % ("execute", 2, 0), 74),
            (lambda: C.execute(self=o), arity % ("execute", 2, 1), 74),
            (lambda: o.execute(natural_language="x", extra=1), "execute() got an unexpected keyword argument "
                                                               "'extra'", 74),
            (lambda: o.execute("x", natural_language="x"), "execute() got multiple values for keyword argument "
                                                           "'natural_language'", 74),
            (lambda: o.execute(self=1, zzz=2, natural_language="x"), "execute() got multiple values for keyword "
                                                                      "argument 'self'", 74),
            (lambda: o.execute(zzz=2, self=1, natural_language="x"), "execute() got an unexpected keyword "
                                                                      "argument 'zzz'", 74),
            (lambda: o.execute(natural_language="x", Natural_language="x"), "execute() got an unexpected "
                                                                             "keyword argument "
                                                                             "'Natural_language'", 74),
            (lambda: o._generate_signature("POST", "1", "n"), arity % ("_generate_signature", 5, 4), 44),
            (lambda: o._generate_signature("POST", "1", "n", "b", "x"), arity % ("_generate_signature", 5, 6), 44),
            (lambda: C._generate_signature(o, "POST", nonce="n", body="b"), arity % ("_generate_signature", 5, 2),
             44),
            (lambda: call_raw(C.execute, (o,), {1: "x"}), "keywords must be strings", 74),
        ]
        for call, message, line in cases:
            with self.subTest(message=message):
                self.check(call, message, line)

    def test_accepted_forms(self):
        o = self.o
        blank = o.execute("")
        self.assertEqual(o.execute(natural_language=""), blank)
        self.assertEqual(o.execute("", **{}), blank)
        self.assertEqual(C.execute(self=o, natural_language=""), blank)
        self.assertEqual(C.execute(o, natural_language=""), blank)
        sig = o._generate_signature("POST", "1", "n", "b")
        self.assertEqual(C._generate_signature(self=o, method="POST", timestamp="1", nonce="n", body="b"), sig)
        self.assertEqual(o._generate_signature(body="b", nonce="n", timestamp="1", method="POST"), sig)
        a, b = C("1.2.3.4"), C(controller_ip="1.2.3.4")
        self.assertEqual(vars(a), vars(b))
        self.assertEqual(C("")._NLUControl__controller_ip, "")

    def test_exact_str_test(self):
        o = self.o
        message = "Argument '%s' has incorrect type (expected str, got %s)"
        sub = "%s.%s" % (__name__, "StrSub")
        cases = [
            (lambda: C(None), message % ("controller_ip", "NoneType")),
            (lambda: C(b"1.2.3.4"), message % ("controller_ip", "bytes")),
            (lambda: C(1), message % ("controller_ip", "int")),
            (lambda: C(StrSub("1.2.3.4")), message % ("controller_ip", sub) + ". " + NOTE),
            (lambda: o.execute(1), message % ("natural_language", "int")),
            (lambda: o.execute(decimal.Decimal(1)), message % ("natural_language", "decimal.Decimal")),
            (lambda: o.execute(Outer.Inner()), message % ("natural_language", __name__ + ".Outer.Inner")),
            (lambda: o.execute(Unnamed()), message % ("natural_language", "?")),
            (lambda: o.execute(OddModule()), message % ("natural_language", "OddModule")),
            (lambda: o._generate_signature("POST", 1, "n", "b"), message % ("timestamp", "int")),
            (lambda: o._generate_signature("POST", "1", "n", None), message % ("body", "NoneType")),
            (lambda: o._generate_signature("POST", "1", StrSub("n"), "b"), message % ("nonce", sub) + ". " + NOTE),
            (lambda: o._generate_signature(1, 2, 3, 4), message % ("method", "int")),
        ]
        for call, text in cases:
            with self.subTest(message=text):
                self.check(call, text, None)

    def test_refused_constructor_sets_nothing(self):
        o = C.__new__(C)
        with self.assertRaises(TypeError):
            C.__init__(o, 1)
        self.assertEqual(vars(o), {})


class ConstructorTest(unittest.TestCase):
    def tearDown(self):
        support.set_settings()

    def test_four_attributes_in_order(self):
        o = C("192.168.1.10")
        self.assertEqual(list(vars(o).items()), [
            ("_NLUControl__controller_ip", "192.168.1.10"), ("_NLUControl__access_key_id", support.KEY_ID),
            ("_NLUControl__access_key_secret", support.KEY_SECRET), ("_NLUControl__api_url", support.API_URL)])
        ip = "10.1.1.1"
        self.assertIs(C(ip)._NLUControl__controller_ip, ip)
        # the stored names are the runtime's interned strings
        for key in vars(o):
            self.assertIs(key, sys.intern("".join(list(key))))

    def test_reinit_takes_settings_anew(self):
        o = C("1.1.1.1")
        os.environ["VOXLINK_API_URL"] = "https://nlu.example.com:8443/nlu/api/translate"
        C.__init__(o, "2.2.2.2")
        self.assertEqual((o._NLUControl__controller_ip, o._NLUControl__api_url),
                         ("2.2.2.2", "https://nlu.example.com:8443/nlu/api/translate"))

    def test_subclass_setattr_and_descriptor_take_part(self):
        seen = []

        class Refusing(C):
            def __setattr__(self, name, value):
                seen.append(name)
                if name == "_NLUControl__access_key_id":
                    raise AttributeError("refused " + name)
                object.__setattr__(self, name, value)

        e = support.raised(self, AttributeError, lambda: Refusing("1.1.1.1"))
        self.assertEqual(seen, ["_NLUControl__controller_ip", "_NLUControl__access_key_id"])
        self.assertEqual(support.own_entries(e), [(support.FILE_NAME, 39, "voxlink.NLUControl.__init__")])
        o = Refusing.__new__(Refusing)
        with self.assertRaises(AttributeError):
            C.__init__(o, "3.3.3.3")
        self.assertEqual(vars(o), {"_NLUControl__controller_ip": "3.3.3.3"})

        class Recorder:
            def __set__(self, obj, value):
                seen.append(("descriptor", value))

            def __get__(self, obj, owner=None):
                return "from descriptor"

        class Described(C):
            _NLUControl__controller_ip = Recorder()

        seen.clear()
        d = Described("4.4.4.4")
        self.assertEqual(seen, [("descriptor", "4.4.4.4")])
        self.assertNotIn("_NLUControl__controller_ip", vars(d))
        self.assertEqual(d._NLUControl__controller_ip, "from descriptor")

    def test_object_without_attributes(self):
        e = support.raised(self, AttributeError, lambda: C.__init__(5, "1.1.1.1"))
        self.assertEqual(support.own_entries(e), [(support.FILE_NAME, 38, "voxlink.NLUControl.__init__")])


class SettingsTest(unittest.TestCase):
    def tearDown(self):
        support.set_settings()

    def test_refused_forms(self):
        lines = {"VOXLINK_ACCESS_KEY_ID": 39, "VOXLINK_ACCESS_KEY_SECRET": 40, "VOXLINK_API_URL": 41}
        cases = [
            ("VOXLINK_ACCESS_KEY_ID", None), ("VOXLINK_ACCESS_KEY_ID", ""), ("VOXLINK_ACCESS_KEY_ID", "abc"),
            ("VOXLINK_ACCESS_KEY_ID", "k3yid000004"), ("VOXLINK_ACCESS_KEY_ID", "k3yid00000420"),
            ("VOXLINK_ACCESS_KEY_ID", "K3YID0000042"), ("VOXLINK_ACCESS_KEY_ID", "k3yid-000042"),
            ("VOXLINK_ACCESS_KEY_ID", "k3yid00000４2"),
            ("VOXLINK_ACCESS_KEY_SECRET", None), ("VOXLINK_ACCESS_KEY_SECRET", support.KEY_SECRET[:-1]),
            ("VOXLINK_ACCESS_KEY_SECRET", support.KEY_SECRET + "0"),
            ("VOXLINK_ACCESS_KEY_SECRET", support.KEY_SECRET.upper()),
            ("VOXLINK_ACCESS_KEY_SECRET", " " + support.KEY_SECRET[1:]),
            ("VOXLINK_API_URL", None), ("VOXLINK_API_URL", ""),
            ("VOXLINK_API_URL", "http://nlu.example.com/nlu/api/translate"),
            ("VOXLINK_API_URL", "https://nlu.example.com/nlu/api/translate?key=s3cr3t"),
            ("VOXLINK_API_URL", "https://nlu.example.com/nlu/api/translate?"),
            ("VOXLINK_API_URL", "https://nlu.example.com/nlu/api/translate#a b"),
            ("VOXLINK_API_URL", "https://nlu.example.com/nlu/api/translate/"),
            ("VOXLINK_API_URL", "https://nlu.example.com/nlu/api"),
            ("VOXLINK_API_URL", "https:///nlu/api/translate"),
            # the HTTP library would show user information in its logged error texts
            ("VOXLINK_API_URL", "https://user:pw@nlu.example.com/nlu/api/translate"),
            ("VOXLINK_API_URL", "https://user@nlu.example.com/nlu/api/translate"),
            ("VOXLINK_API_URL", "https://nlu.example.com:844300/nlu/api/translate"),
            # ports the HTTP library could not dial
            ("VOXLINK_API_URL", "https://127.0.0.1:99999/nlu/api/translate"),
            ("VOXLINK_API_URL", "https://127.0.0.1:65536/nlu/api/translate"),
            ("VOXLINK_API_URL", "https://127.0.0.1:0/nlu/api/translate"),
            ("VOXLINK_API_URL", "https://[::1]:00000/nlu/api/translate"),
            ("VOXLINK_API_URL", "ftp://nlu.example.com/nlu/api/translate"),
            ("VOXLINK_API_URL", "nlu.example.com/nlu/api/translate"),
        ]
        for variable, value in cases:
            with self.subTest(variable=variable, value=value):
                support.set_settings()
                if value is None:
                    del os.environ[variable]
                else:
                    os.environ[variable] = value
                e = support.raised(self, ValueError, lambda: C("1.1.1.1"))
                text = str(e)
                self.assertIn(variable, text)
                if value is None:
                    self.assertEqual(text, "环境变量未设置 / Environment variable is not set: " + variable)
                else:
                    self.assertTrue(text.startswith("环境变量的值无效 / Environment variable has an invalid "
                                                    "value: " + variable + " ("), text)
                    if value:
                        self.assertNotIn(value, text)
                self.assertNotIn(support.KEY_SECRET, text)
                self.assertNotIn(support.KEY_SECRET, repr(e))
                self.assertEqual(support.own_entries(e),
                                 [(support.FILE_NAME, lines[variable], "voxlink.NLUControl.__init__")])

    def test_accepted_forms(self):
        for url in ("https://127.0.0.1:8443/nlu/api/translate", "https://127.0.0.1:65535/nlu/api/translate",
                    "https://127.0.0.1:1/nlu/api/translate", "https://127.0.0.1:00443/nlu/api/translate",
                    "HTTPS://nlu.example.com/nlu/api/translate",
                    "https://[::1]:443/nlu/api/translate", "https://nlu-1.example.com/nlu/api/translate",
                    "https://nlu.example.com:/nlu/api/translate", "https://nlu.example.com/nlu/api/translate#part",
                    "https://nlu.example.com/nlu/api/translate#", "https://nlu_1.example.com/nlu/api/translate"):
            with self.subTest(url=url):
                os.environ["VOXLINK_API_URL"] = url
                self.assertEqual(C("1.1.1.1")._NLUControl__api_url, url)

    def test_secret_not_in_repr(self):
        o = C("1.1.1.1")
        for text in (repr(o), str(o), repr(C), repr(C.__dict__["__init__"])):
            self.assertNotIn(support.KEY_SECRET, text)


if __name__ == "__main__":
    unittest.main()
