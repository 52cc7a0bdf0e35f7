"""execute against a real local HTTPS translation service (http.server + ssl,
a certificate made by openssl at set-up), through Debian's `requests`."""
import http.server
import json
import os
import shutil
import tempfile
import types
import unittest

import nlu_service
import support

support.set_settings()
import requests  # noqa: E402
import voxlink  # noqa: E402
from vornetic.VT.A.sdk_classes import NLUGeneratedCode  # noqa: E402
from vornetic.VT.A.status_code import Status, StatusCodeEnum  # noqa: E402

C = voxlink.NLUControl
COMMAND = "机器人移动到零点，并获取当前位置"
service = None
second = None  # another HTTPS service, with its own certificate
plain = None  # an HTTP service
both_trusted = None  # a CA bundle with the certificates of service and second
tmp = None


def setUpModule():
    global service, second, plain, both_trusted, tmp
    if not nlu_service.have_openssl():
        raise unittest.SkipTest("openssl is not installed")
    tmp = tempfile.mkdtemp()
    service = nlu_service.NLUService(tmp)
    second = nlu_service.NLUService(tmp, "second")
    plain = nlu_service.NLUService(tmp, tls=False)
    both_trusted = os.path.join(tmp, "both.pem")
    with open(both_trusted, "w") as out:
        for cert in (service.cert, second.cert):
            with open(cert) as f:
                out.write(f.read())


def tearDownModule():
    for s in (service, second, plain):
        if s:
            s.close()
    if tmp:
        shutil.rmtree(tmp)


def canonical(command, ip="192.168.1.10"):
    return json.dumps({"naturalLanguage": command.strip(), "robotIP": ip}, sort_keys=True, separators=(",", ":"),
                      ensure_ascii=False).encode("utf-8")


class ServiceTestCase(unittest.TestCase):
    def setUp(self):
        os.environ["REQUESTS_CA_BUNDLE"] = service.cert
        support.set_settings(service.url)
        service.mode = ("accept", None)
        for s in (service, second, plain):
            del s.requests[:]
        self.capture = support.LogCapture()
        voxlink.logger.addHandler(self.capture)

    def tearDown(self):
        voxlink.logger.removeHandler(self.capture)
        os.environ.pop("REQUESTS_CA_BUNDLE", None)
        voxlink.requests = requests
        support.set_settings()

    def execute(self, command=COMMAND):
        return C("192.168.1.10").execute(command)

    def assert_no_secret(self, *values):
        for value in list(values) + [r["message"] for r in self.capture.records]:
            self.assertNotIn(support.KEY_SECRET, repr(value))
            self.assertNotIn(support.KEY_SECRET, str(value))

    def assert_failure(self, pair, status_name, message, caught, line):
        self.assertEqual(pair, (None, Status(status_name, message)))
        self.assertEqual(len(self.capture.records), 1)
        record = self.capture.records[0]
        self.assertEqual((record["level"], record["message"], record["args"], record["exc_info"]),
                         ("ERROR", message, (), None))
        self.assertEqual(record["caught"], caught)
        self.assertEqual(record["entries"], [(support.FILE_NAME, line, "voxlink.NLUControl.execute")])
        self.assert_no_secret(pair)


class ScenarioTest(ServiceTestCase):
    def test_accepted(self):
        pair = self.execute("  " + COMMAND + "\n")
        self.assertEqual(pair, (NLUGeneratedCode(needs_approval=True, code="MoveJ(%s)" % COMMAND), StatusCodeEnum.OK))
        self.assertIs(pair[1], StatusCodeEnum.OK)
        self.assertEqual(self.capture.records, [])
        [req] = service.requests
        self.assertIsNone(req["refusal"])
        self.assertEqual(req["body"], canonical(COMMAND))
        self.assertEqual(len(req["body"]), 95)

    def test_refused_by_the_service(self):
        service.mode = ("refuse", "未知指令 / unknown command")
        self.assertEqual(self.execute(), (None, Status("NLU_ERROR", "未知指令 / unknown command")))
        self.assertEqual(self.capture.records, [])

    def test_failures_reported_as_status(self):
        url = service.url
        cases = [  # mode, status name, message, caught class, line
            (("html", None), "NLU_INVALID_RESPONSE",
             "NLU服务返回的数据格式错误 / Invalid JSON response from NLU service: ", "JSONDecodeError", 133),
            (("status", 401), "NLU_HTTP_ERROR", "NLU服务返回HTTP错误: 401 / NLU service returned HTTP error: "
                                                "401 Client Error: Unauthorized for url: " + url, "HTTPError", 130),
            (("status", 404), "NLU_HTTP_ERROR", "NLU服务返回HTTP错误: 404 / NLU service returned HTTP error: "
                                                "404 Client Error: Not Found for url: " + url, "HTTPError", 130),
            (("status", 500), "NLU_HTTP_ERROR", "NLU服务返回HTTP错误: 500 / NLU service returned HTTP error: "
                                                "500 Server Error: Internal Server Error for url: " + url,
             "HTTPError", 130),
            (("json", "[1, 2]"), "NLU_EXECUTION_ERROR",
             "NLU控制执行失败 / NLU control execution failed: feedback must be a JSON object, got list",
             "TypeError", 134),
        ]
        for mode, status_name, message, caught, line in cases:
            with self.subTest(mode=mode):
                service.mode = mode
                self.capture.records.clear()
                pair = self.execute()
                if mode[0] == "html":  # the decoder's own text follows the fixed one
                    message = pair[1].message
                    self.assertRegex(message, r"^NLU服务返回的数据格式错误 / Invalid JSON response from NLU "
                                              r"service: Expecting value: line 1 column 1")
                self.assert_failure(pair, status_name, message, caught, line)

    def test_closed_port(self):
        url = nlu_service.closed_port_url()
        os.environ["VOXLINK_API_URL"] = url
        pair = self.execute()
        message = pair[1].message
        self.assertTrue(message.startswith("无法连接到NLU服务 / Cannot connect to NLU service: "), message)
        self.assertIn("127.0.0.1", message)
        self.assert_failure(pair, "NLU_CONNECTION_ERROR", message, "ConnectionError", 122)

    def test_untrusted_certificate(self):
        os.environ["REQUESTS_CA_BUNDLE"] = second.cert
        pair = self.execute()
        message = pair[1].message
        self.assertTrue(message.startswith("无法连接到NLU服务 / Cannot connect to NLU service: "), message)
        self.assertIn("CERTIFICATE_VERIFY_FAILED", message)
        self.assert_failure(pair, "NLU_CONNECTION_ERROR", message, "SSLError", 122)
        self.assertEqual(service.requests, [])

    def test_reply_slower_than_the_time_out(self):
        seen = []

        def post(url, **kwargs):
            seen.append(kwargs["timeout"])
            return requests.post(url, **dict(kwargs, timeout=0.3))

        voxlink.requests = types.SimpleNamespace(post=post, exceptions=requests.exceptions)
        service.mode = ("slow", 5.0)  # far past the 0.3 s, however late the client reads
        pair = self.execute()
        self.assertEqual(seen, [180])
        self.assert_failure(pair, "NLU_TIMEOUT", "NLU服务请求超时 / NLU service request timeout", "ReadTimeout", 122)

    def test_blank_commands_send_nothing(self):
        for command in ("", " ", " \t\n\r\x0b\x0c", "\u3000\u3000", "\u00a0", "\u2028\u2029\u202f\u205f"):
            with self.subTest(command=command):
                self.assertEqual(self.execute(command), (None, Status(
                    "INVALID_PARAMETER", "自然语言指令不能为空 / Natural language command cannot be empty")))
        self.assertEqual(service.requests, [])
        self.assertEqual(self.capture.records, [])


class RedirectTest(ServiceTestCase):
    """The service answers with a redirect to an HTTP service or to another
    trusted HTTPS service, as a hostile one (or a man in the middle with a
    valid certificate) would."""

    CASES = [(status, target) for target in ("plain", "second") for status in (301, 302, 303, 307, 308)]

    def setUp(self):
        super().setUp()
        os.environ["REQUESTS_CA_BUNDLE"] = both_trusted

    @staticmethod
    def target(name):
        return {"plain": plain, "second": second}[name]

    def test_redirect_is_an_http_error(self):
        # a 3xx without Location is no well-formed redirect, and no answer either
        for status, name in self.CASES + [(300, None), (399, None)]:
            location = self.target(name).url if name else None
            with self.subTest(status=status, target=name):
                service.mode = ("redirect", (status, location))
                del service.requests[:]
                self.capture.records.clear()
                pair = self.execute()
                reason = http.server.BaseHTTPRequestHandler.responses.get(status, ("",))[0]
                message = ("NLU服务返回HTTP错误: %d / NLU service returned HTTP error: %d Redirection: %s for url: %s"
                           % (status, status, reason, service.url))
                self.assert_failure(pair, "NLU_HTTP_ERROR", message, "HTTPError", 130)
                [req] = service.requests
                self.assertIsNone(req["refusal"])
                if location:
                    self.assertNotIn(location, message)
        self.assertEqual(second.requests, [])
        self.assertEqual(plain.requests, [])

    def test_a_following_client_reaches_the_target(self):
        """The redirects of the test above do lead on, with the signed
        headers, when a client follows them (the HTTP library's default):
        301, 302 and 303 come back as GET, 307 and 308 as POST."""
        for status, name in ((301, "plain"), (302, "second"), (307, "plain"), (308, "second")):
            with self.subTest(status=status, target=name):
                target = self.target(name)
                del target.requests[:]
                service.mode = ("redirect", (status, target.url))
                requests.post(service.url, data=b"{}", headers={"x-signature": "signed"}, timeout=60)
                [req] = target.requests
                self.assertEqual(req["method"], "POST" if status in (307, 308) else "GET")
                self.assertEqual(dict(req["headers"]).get("x-signature"), "signed")


class WireTest(ServiceTestCase):
    def test_body_on_the_wire_is_the_signed_text(self):
        commands = ["移动到 \"零点\"", "line one\nline two\ttabbed", "emoji 🤖 ok", "back\\slash / solidus",
                    "sep\u2028\u2029 del\x7f", "ctl\x00\x01\x1f", "\u200b", "two  blanks  inside"]
        for command in commands:
            with self.subTest(command=command):
                del service.requests[:]
                pair = self.execute(command)
                self.assertIs(pair[1], StatusCodeEnum.OK)
                [req] = service.requests
                self.assertIsNone(req["refusal"])
                self.assertEqual(req["body"], canonical(command))
                headers = [k.lower() for k, _ in req["headers"]]
                for name in ("content-type", "x-access-key-id", "x-signature", "x-timestamp", "x-nonce"):
                    self.assertIn(name, headers)
        self.assertEqual(self.capture.records, [])

    def test_nonce_differs_per_request(self):
        self.execute()
        self.execute()
        nonces = [dict(r["headers"])["x-nonce"] for r in service.requests]
        self.assertEqual(len(set(nonces)), 2)
        self.assertTrue(all(r["refusal"] is None for r in service.requests))


if __name__ == "__main__":
    unittest.main()
