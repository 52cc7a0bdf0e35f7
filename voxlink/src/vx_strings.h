/* Every text and name that voxlink hands to the runtime, made once at load.
 * Texts are plain str objects; identifiers are interned. The messages are the
 * system's own, copied byte for byte (Chinese first, then the English twin).
 *
 * The build reads the two lists below (gen_strings.py) and stores their
 * entries in the module as one zlib stream, texts first, then identifiers;
 * the compiled code uses the lists for the entries' indexes only. */
#ifndef VOXLINK_VX_STRINGS_H
#define VOXLINK_VX_STRINGS_H

#include <stddef.h>
#include <stdint.h>

/* Turns two lists of name and value pairs into compile-time indexes for a table of strings whose
   bytes live elsewhere, in compressed form. Each list is a macro that applies another macro to its
   entries, so one list can serve several expansions; here it yields only enumerators, and the
   values are dropped. The order of the entries is the contract: it fixes the index, the place in
   the byte stream and the slot in the length table. After an edit to either list, the generated
   stream and lengths must be rebuilt together with the code that uses the indexes, or names will
   select the wrong strings. */
#define VX_CLASS_DOC                                                              \
    "\n"                                                                          \
    "    自然语言控制类 / Natural Language Control Class\n"                        \
    "    通过自然语言控制机器人运动 / Control robot motion through natural language\n" \
    "    "

/* Texts: X(NAME, "value") */
#define VX_TEXTS(X)                                                                          \
    X(NEWLINE, "\n")                                                                         \
    X(FILENAME, "VT/A/voxlink")                                                              \
    X(CONTENT_TYPE, "Content-Type")                                                          \
    X(APPLICATION_JSON, "application/json")                                                  \
    X(X_ACCESS_KEY_ID, "x-access-key-id")                                                    \
    X(X_SIGNATURE, "x-signature")                                                            \
    X(X_TIMESTAMP, "x-timestamp")                                                            \
    X(X_NONCE, "x-nonce")                                                                    \
    X(UTF8, "utf-8")                                                                         \
    X(HTTP_ERROR_1, "NLU服务返回HTTP错误: ")                                                 \
    X(HTTP_ERROR_2, " / NLU service returned HTTP error: ")                                  \
    X(CONNECTION_ERROR, "无法连接到NLU服务 / Cannot connect to NLU service: ")               \
    X(JSON_ERROR, "NLU服务返回的数据格式错误 / Invalid JSON response from NLU service: ")    \
    X(EXECUTION_ERROR, "NLU控制执行失败 / NLU control execution failed: ")                   \
    X(TIMEOUT, "NLU服务请求超时 / NLU service request timeout")                              \
    X(BLANK_COMMAND, "自然语言指令不能为空 / Natural language command cannot be empty")      \
    X(CLASS_DOC, VX_CLASS_DOC)                                                               \
    X(EXECUTE_RETURN, "Tuple[NLUGeneratedCode, StatusCodeEnum]")                             \
    X(COMMA, ",")                                                                            \
    X(COLON, ":")                                                                            \
    X(DOT, ".")                                                                              \
    X(QUESTION, "?")                                                                         \
    X(TYPE_NOTE,                                                                             \
      "Note that this module checks argument types exactly, more strictly than PEP 484 "     \
      "type hints require, and refuses subclasses of built-in types. Passing subclasses "    \
      "would need the module built with these exact checks turned off.")                    \
    /* settings of the translation service, read at each construction */                    \
    X(ENV_KEY_ID, "VOXLINK_ACCESS_KEY_ID")                                                   \
    X(ENV_KEY_SECRET, "VOXLINK_ACCESS_KEY_SECRET")                                           \
    X(ENV_API_URL, "VOXLINK_API_URL")                                                        \
    X(SETTING_MISSING, "环境变量未设置 / Environment variable is not set: ")                 \
    X(SETTING_INVALID, "环境变量的值无效 / Environment variable has an invalid value: ")     \
    X(KEY_ID_FORM, " (12 lowercase letters and digits expected)")                           \
    X(KEY_SECRET_FORM, " (32 lowercase letters and digits expected)")                       \
    X(API_URL_FORM, " (an https URL with the path /nlu/api/translate, a port of 1 to 65535 if any, "       \
                    "no query and no user information expected)")

/* Identifiers: X(NAME, "value"), interned. */
#define VX_IDS(X)                                                   \
    X(hashlib, "hashlib")                                           \
    X(hmac, "hmac")                                                 \
    X(json, "json")                                                 \
    X(logging, "logging")                                           \
    X(secrets, "secrets")                                           \
    X(time, "time")                                                 \
    X(typing, "typing")                                             \
    X(requests, "requests")                                         \
    X(sdk_classes, "vornetic.VT.A.sdk_classes")                     \
    X(status_code, "vornetic.VT.A.status_code")                     \
    X(voxlink, "voxlink")                                           \
    X(__name__, "__name__")                                         \
    X(logger, "logger")                                             \
    X(__test__, "__test__")                                         \
    X(Tuple, "Tuple")                                               \
    X(NLUGeneratedCode, "NLUGeneratedCode")                         \
    X(NLUTranslateFeedback, "NLUTranslateFeedback")                 \
    X(StatusCodeEnum, "StatusCodeEnum")                             \
    X(NLUControl, "NLUControl")                                     \
    X(__init__, "__init__")                                         \
    X(_generate_signature, "_generate_signature")                   \
    X(execute, "execute")                                           \
    X(qual_init, "NLUControl.__init__")                             \
    X(qual_sign, "NLUControl._generate_signature")                  \
    X(qual_execute, "NLUControl.execute")                           \
    X(__module__, "__module__")                                     \
    X(__qualname__, "__qualname__")                                 \
    X(__doc__, "__doc__")                                           \
    X(return_, "return")                                            \
    X(str, "str")                                                   \
    X(attr_controller_ip, "_NLUControl__controller_ip")             \
    X(attr_access_key_id, "_NLUControl__access_key_id")             \
    X(attr_access_key_secret, "_NLUControl__access_key_secret")     \
    X(attr_api_url, "_NLUControl__api_url")                         \
    X(self, "self")                                                 \
    X(controller_ip, "controller_ip")                               \
    X(method, "method")                                             \
    X(timestamp, "timestamp")                                       \
    X(nonce, "nonce")                                               \
    X(body, "body")                                                 \
    X(natural_language, "natural_language")                         \
    X(request_data, "request_data")                                 \
    X(headers, "headers")                                           \
    X(body_str, "body_str")                                         \
    X(signature, "signature")                                       \
    X(string_to_sign, "string_to_sign")                             \
    X(response, "response")                                         \
    X(result, "result")                                             \
    X(feedback, "feedback")                                         \
    X(error_msg, "error_msg")                                       \
    X(e, "e")                                                       \
    X(getLogger, "getLogger")                                       \
    X(error, "error")                                               \
    X(new, "new")                                                   \
    X(sha256, "sha256")                                             \
    X(encode, "encode")                                             \
    X(hexdigest, "hexdigest")                                       \
    X(dumps, "dumps")                                               \
    X(sort_keys, "sort_keys")                                       \
    X(separators, "separators")                                     \
    X(ensure_ascii, "ensure_ascii")                                 \
    X(JSONDecodeError, "JSONDecodeError")                           \
    X(token_hex, "token_hex")                                       \
    X(post, "post")                                                 \
    X(timeout, "timeout")                                           \
    X(allow_redirects, "allow_redirects")                           \
    X(raise_for_status, "raise_for_status")                         \
    X(status_code_attr, "status_code")                              \
    X(reason, "reason")                                             \
    X(url, "url")                                                   \
    X(exceptions, "exceptions")                                     \
    X(Timeout, "Timeout")                                           \
    X(ConnectionError, "ConnectionError")                           \
    X(HTTPError, "HTTPError")                                       \
    X(from_dict, "from_dict")                                       \
    X(success, "success")                                           \
    X(needs_approval, "needs_approval")                             \
    X(code, "code")                                                 \
    X(OK, "OK")                                                     \
    X(new_error, "new_error")                                       \
    X(strip, "strip")                                               \
    X(upper, "upper")                                               \
    X(update, "update")                                             \
    X(INVALID_PARAMETER, "INVALID_PARAMETER")                       \
    X(NLU_TIMEOUT, "NLU_TIMEOUT")                                   \
    X(NLU_CONNECTION_ERROR, "NLU_CONNECTION_ERROR")                 \
    X(NLU_HTTP_ERROR, "NLU_HTTP_ERROR")                             \
    X(NLU_INVALID_RESPONSE, "NLU_INVALID_RESPONSE")                 \
    X(NLU_EXECUTION_ERROR, "NLU_EXECUTION_ERROR")                   \
    X(NLU_ERROR, "NLU_ERROR")                                       \
    X(POST, "POST")                                                 \
    X(naturalLanguage, "naturalLanguage")                           \
    X(robotIP, "robotIP")                                           \
    /* the body on the wire is the signed bytes, passed as data */  \
    X(data, "data")                                                 \
    X(os, "os")                                                     \
    X(environ, "environ")                                           \
    X(get, "get")

/* Keeps the name and discards the value: X(COMMA, ",") becomes VX_TEXT_COMMA followed by a comma.
   A comma inside a string literal does not split macro arguments, so such values need no escaping.
   Because the name is an operand of ##, it is pasted as spelled, without being macro-expanded
   first; an entry whose name happens to match a macro from some included header still gets its own
   enumerator. */
#define VX_ENUM_ENTRY(name, value) VX_TEXT_##name,
/* Numbering starts at 0 and follows the list, so VX_TEXT_NEWLINE is 0, VX_TEXT_FILENAME is 1 and
   VX_TEXT_API_URL_FORM is 30. The closing enumerator comes after the last entry and therefore
   equals the number of texts, 31; it is a count and not a valid index. Inserting an entry in the
   middle shifts the index of each later one, while the count adjusts itself. */
enum { VX_TEXTS(VX_ENUM_ENTRY) VX_TEXT_COUNT };
#undef VX_ENUM_ENTRY
/* The helper is defined anew with another prefix, which the #undef above makes legal, since a
   macro may not be redefined with a different body. The prefix keeps identifiers apart from texts,
   as unscoped enumerators share one scope. Names must be unique within a list, though values need
   not match them: status_code stands for the dotted module path, so the plain attribute
   "status_code" is listed as status_code_attr. */
#define VX_ENUM_ENTRY(name, value) VX_ID_##name,
/* These indexes start again at 0, so VX_ID_hashlib and VX_TEXT_NEWLINE have the same number and
   nothing in the type system stops a mix-up. To find an identifier in the combined order, add
   VX_TEXT_COUNT: hashlib is entry 31 + 0 = 31, and get, the last, is 31 + 96 = 127. The attr_
   entries spell out Python's private-name mangling, _NLUControl plus the double-underscore name,
   so they and the qual_ entries depend on the class name and must change with it. */
enum { VX_IDS(VX_ENUM_ENTRY) VX_ID_COUNT };
#undef VX_ENUM_ENTRY
/* Both operands are enumerators, so the sum is an integer constant expression and can serve as an
   array bound. With the present lists it is 31 + 97 = 128. The parentheses keep the sum whole when
   the macro is used inside a larger expression. */
#define VX_STRING_COUNT (VX_TEXT_COUNT + VX_ID_COUNT)

/* Made by the build: the UTF-8 bytes of every entry back to back, in the
 * order above, as one zlib stream; and each entry's length in bytes (bits
 * 0-9; the other bits are zero). */
extern const unsigned char vx_string_stream[];
/* The stream is declared without a bound, so sizeof cannot be applied to it where only this header
   is seen; its size has to come from this separate object. */
extern const size_t vx_string_stream_size;
/* An entry's offset in the decompressed bytes is not stored; it is the sum of the lengths before
   it. NEWLINE takes 1 byte at offset 0, FILENAME 12 bytes at offset 1, and CONTENT_TYPE starts at
   13. No separators stand between entries, so one wrong length misplaces everything after it.
   Lengths count bytes, not characters: TIMEOUT has 39 characters but 51 bytes. Ten bits hold at
   most 1023, which is the limit for a single entry. */
extern const uint32_t vx_string_lengths[VX_STRING_COUNT];

#endif
