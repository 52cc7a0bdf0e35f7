/* NLUControl._generate_signature and NLUControl.execute: the signed request
 * to the translation service, the reply, and the five failure clauses.
 *
 * Every step records the source line that a traceback entry names when it
 * fails. Objects made along the way are held in a small list and released
 * together on every way out. */
#include "argbind.h"
#include "translate.h"

#define SIGN_NAME "voxlink.NLUControl._generate_signature"
#define EXECUTE_NAME "voxlink.NLUControl.execute"

#define HELD_MAX 48
typedef struct {
    PyObject *items[HELD_MAX];
    int count;
} held_t;

/* Keeps a new reference until release; NULL means the step failed. */
static PyObject *hold(held_t *h, PyObject *o)
{
    if (o) {
        if (h->count < HELD_MAX)
            h->items[h->count++] = o;
        else
            Py_FatalError("voxlink: too many temporaries in one call");
    }
    return o;
}

static void release(held_t *h)
{
    while (h->count > 0)
        Py_DECREF(h->items[--h->count]);
}

#define TAKE(var, expr)                   \
    do {                                  \
        if (!((var) = hold(&h, (expr)))) \
            goto fail;                    \
    } while (0)
#define CHECK(cond)    \
    do {               \
        if (!(cond))   \
            goto fail; \
    } while (0)

static PyObject *call0(PyObject *fn)
{
    return PyObject_CallObject(fn, NULL);
}

/* ---- _generate_signature ---- */

static const vx_signature sign_sig = {
    "_generate_signature", SIGN_NAME, 44, 5,
    {"self", "method", "timestamp", "nonce", "body"},
    {VX_ID_self, VX_ID_method, VX_ID_timestamp, VX_ID_nonce, VX_ID_body},
};

/* The key bytes: the value's own encode, looked up by name, with "utf-8".
 * An exact str can have no other encode than str.encode, which for "utf-8"
 * is the strict UTF-8 codec itself, so that call is made directly. */
static PyObject *key_bytes(PyObject *secret)
{
    if (Py_TYPE(secret) == &PyUnicode_Type)
        return PyUnicode_AsUTF8String(secret);
    return PyObject_CallMethodObjArgs(secret, VX_ID(encode), VX_T(UTF8), NULL);
}

/* The UTF-8 form of n code points, appended at out; the strict encoder's
 * form, so NULL (and nothing else) at a surrogate, which it refuses. */
static char *put_utf8(char *out, const Py_UCS4 *cp, Py_ssize_t n)
{
    Py_ssize_t i = 0;
    while (i < n) {
        /* ASCII, the bulk of a request, sixteen at a time where it runs on. */
        Py_ssize_t stop = n - i >= 16 ? i + 16 : n;
        if (stop - i == 16) {
            Py_UCS4 any = 0;
            for (int k = 0; k < 16; k++)
                any |= cp[i + k];
            if (any < 0x80) {
                for (int k = 0; k < 16; k++)
                    out[k] = (char)cp[i + k];
                out += 16;
                i += 16;
                continue;
            }
        }
        for (; i < stop; i++) {
            Py_UCS4 c = cp[i];
            if (c < 0x80) {
                *out++ = (char)c;
            } else if (c < 0x800) {
                *out++ = (char)(0xC0 | (c >> 6));
                *out++ = (char)(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                if (c >= 0xD800 && c <= 0xDFFF)
                    return NULL;
                *out++ = (char)(0xE0 | (c >> 12));
                *out++ = (char)(0x80 | ((c >> 6) & 0x3F));
                *out++ = (char)(0x80 | (c & 0x3F));
            } else {
                *out++ = (char)(0xF0 | (c >> 18));
                *out++ = (char)(0x80 | ((c >> 12) & 0x3F));
                *out++ = (char)(0x80 | ((c >> 6) & 0x3F));
                *out++ = (char)(0x80 | (c & 0x3F));
            }
        }
    }
    return out;
}

#define SIGN_STACK_CHARS 512

/* The message bytes made straight from the four pieces: the UTF-8 of
 * method, line feed, timestamp, line feed, nonce, line feed, body, which is
 * byte for byte the strict UTF-8 of the joined text, since UTF-8 encodes
 * code point by code point. NULL, with any error cleared, when a piece holds
 * a surrogate (which the strict encoder refuses) or memory runs short: the
 * caller then makes the text itself, and its encoding raises the error that
 * names the whole text, in its turn. */
VX_HOT static PyObject *message_from_pieces(PyObject *upper, PyObject *timestamp, PyObject *nonce, PyObject *body)
{
    PyObject *const pieces[4] = {upper, timestamp, nonce, body};
    Py_ssize_t n[4], total = 3, longest = 0;
    for (int i = 0; i < 4; i++) {
        n[i] = PyUnicode_GetLength(pieces[i]);
        if (n[i] < 0 || n[i] > PY_SSIZE_T_MAX / 8 - total)
            goto give_up;
        total += n[i];
        if (n[i] > longest)
            longest = n[i];
    }
    Py_UCS4 stack_cp[SIGN_STACK_CHARS];
    char stack_out[4 * SIGN_STACK_CHARS];
    Py_UCS4 *cp = stack_cp;
    char *out = stack_out;
    void *heap = NULL;
    if (total > SIGN_STACK_CHARS) {
        heap = PyMem_Malloc((size_t)longest * sizeof(Py_UCS4) + 4 * (size_t)total);
        if (!heap)
            goto give_up;
        cp = heap;
        out = (char *)(cp + longest);
    }
    PyObject *message = NULL;
    char *end = out;
    for (int i = 0; i < 4; i++) {
        if (i == 0 && upper == VX_ID(POST)) {
            memcpy(end, "POST", 4);
            end += 4;
        } else if (n[i] > 0 && (!PyUnicode_AsUCS4(pieces[i], cp, n[i], 0) || !(end = put_utf8(end, cp, n[i])))) {
            break;
        }
        if (i < 3)
            *end++ = '\n';
        else
            message = PyBytes_FromStringAndSize(out, end - out);
    }
    PyMem_Free(heap);
    if (message)
        return message;
give_up:
    PyErr_Clear();
    return NULL;
}

/* The text to sign, in one join of its seven pieces. */
static VX_COLD PyObject *joined_text(PyObject *upper, PyObject *timestamp, PyObject *nonce, PyObject *body)
{
    PyObject *parts = PyTuple_Pack(7, upper, VX_T(NEWLINE), timestamp, VX_T(NEWLINE), nonce, VX_T(NEWLINE), body);
    if (!parts)
        return NULL;
    PyObject *text = PyUnicode_Join(vx.empty_text, parts);
    Py_DECREF(parts);
    return text;
}

static VX_COLD void wrong_result_type(PyObject *signature)
{
    PyObject *name = vx_type_name((PyObject *)Py_TYPE(signature));
    if (name) {
        PyErr_Format(PyExc_TypeError, "Expected %s, got %U", "str", name);
        Py_DECREF(name);
    }
}

/* Plain locals and one release at the end: this runs once per request and
 * is measured against the same steps written in Python. */
static PyObject *sign(PyObject *self, PyObject *method, PyObject *timestamp, PyObject *nonce, PyObject *body)
{
    PyObject *upper = NULL, *text = NULL, *hmac = NULL, *new_fn = NULL, *secret = NULL,
             *key = NULL, *message = NULL, *hashlib = NULL, *sha256 = NULL, *mac = NULL, *signature = NULL;
    int line = 63;
    /* "POST", as execute passes it, is its own upper case. */
    if (method == VX_ID(POST)) {
        Py_INCREF(method);
        upper = method;
    } else if (!(upper = vx_call_cached(&vx.str_upper, method, NULL)))
        goto fail;
    /* The bytes to sign without the text between them; the text is made only
     * when they can't be had that way. */
    if (!(message = message_from_pieces(upper, timestamp, nonce, body)) &&
        !(text = joined_text(upper, timestamp, nonce, body)))
        goto fail;
    line = 66;
    if (!(hmac = vx_global(VX_ID(hmac))) || !(new_fn = vx_module_attr(hmac, VX_ID(new))))
        goto fail;
    line = 67;
    if (!(secret = PyObject_GetAttr(self, VX_ID(attr_access_key_secret))) || !(key = key_bytes(secret)))
        goto fail;
    line = 68;
    if (!message && !(message = PyUnicode_AsUTF8String(text)))
        goto fail;
    line = 69;
    if (!(hashlib = vx_global(VX_ID(hashlib))) || !(sha256 = vx_module_attr(hashlib, VX_ID(sha256))))
        goto fail;
    line = 66;
    if (!(mac = PyObject_CallFunctionObjArgs(new_fn, key, message, sha256, NULL)))
        goto fail;
    line = 70;
    /* Looked up by name and called in one step: no bound method is made. */
    if (!(signature = PyObject_CallMethodObjArgs(mac, VX_ID(hexdigest), NULL)))
        goto fail;
    line = 72;
    if (!(Py_TYPE(signature) == &PyUnicode_Type || signature == Py_None)) {
        wrong_result_type(signature);
        Py_CLEAR(signature);
        goto fail;
    }
    goto done;
fail:
    vx_add_traceback(SIGN_NAME, line);
done:
    Py_XDECREF(upper);
    Py_XDECREF(text);
    Py_XDECREF(hmac);
    Py_XDECREF(new_fn);
    Py_XDECREF(secret);
    Py_XDECREF(key);
    Py_XDECREF(message);
    Py_XDECREF(hashlib);
    Py_XDECREF(sha256);
    Py_XDECREF(mac);
    return signature;
}

VX_HOT PyObject *vx_generate_signature_impl(PyObject *args, PyObject *kwargs)
{
    PyObject *v[5];
    int owned = vx_bind_args(&sign_sig, args, kwargs, v);
    if (owned < 0)
        return NULL;
    PyObject *result = sign(v[0], v[1], v[2], v[3], v[4]);
    vx_release_args(&sign_sig, v, owned);
    return result;
}

/* ---- execute ---- */

static const vx_signature execute_sig = {
    "execute", EXECUTE_NAME, 74, 2,
    {"self", "natural_language"},
    {VX_ID_self, VX_ID_natural_language},
};

/* Whole milliseconds since the epoch as decimal text; the fraction is cut off. */
static PyObject *millis_text(PyObject *seconds)
{
    PyObject *product;
    if (PyFloat_Check(seconds))
        product = PyFloat_FromDouble(PyFloat_AsDouble(seconds) * 1000.0);
    else
        product = PyNumber_Multiply(seconds, vx.int1000);
    if (!product)
        return NULL;
    PyObject *whole = PyNumber_Long(product);
    Py_DECREF(product);
    if (!whole)
        return NULL;
    PyObject *text = PyObject_Str(whole);
    Py_DECREF(whole);
    return text;
}

/* A redirect is never followed: the signed request would go out again, to an
 * address the settings never named and perhaps in clear text. Nor is its
 * reply an answer: a 3xx status fails the HTTP step with the HTTP library's
 * own HTTPError, which shows the status code and not the Location. */
static int refuse_redirect(PyObject *requests, PyObject *response)
{
    PyObject *status = PyObject_GetAttr(response, VX_ID(status_code_attr));
    if (!status)
        return -1;
    int overflow = 0;
    long code = PyLong_Check(status) ? PyLong_AsLongAndOverflow(status, &overflow) : 0;
    Py_DECREF(status);
    if (code == -1 && PyErr_Occurred())
        return -1;
    if (!(code >= 300 && code <= 399))
        return 0;
    held_t h = {.count = 0};
    PyObject *reason, *url, *text, *exceptions, *cls, *args, *kw, *error;
    TAKE(reason, PyObject_GetAttr(response, VX_ID(reason)));
    TAKE(url, PyObject_GetAttr(response, VX_ID(url)));
    TAKE(text, PyUnicode_FromFormat("%ld Redirection: %S for url: %S", code, reason, url));
    TAKE(exceptions, PyObject_GetAttr(requests, VX_ID(exceptions)));
    TAKE(cls, PyObject_GetAttr(exceptions, VX_ID(HTTPError)));
    TAKE(args, PyTuple_Pack(1, text));
    TAKE(kw, PyDict_New());
    CHECK(PyDict_SetItem(kw, VX_ID(response), response) == 0);
    TAKE(error, PyObject_Call(cls, args, kw));
    PyErr_SetObject((PyObject *)Py_TYPE(error), error);
fail:
    release(&h);
    return -1;
}

/* The guarded region: from the request object to the returned pair. On
 * failure the exception is pending and *line names the step. */
static PyObject *translate(PyObject *self, PyObject *command, int *line)
{
    held_t h = {.count = 0};
    PyObject *request_data, *stripped, *ip, *headers, *time_mod, *time_fn, *now, *timestamp, *secrets, *token_hex,
        *nonce, *json, *dumps, *kw, *args, *body_str, *sign_fn, *signature, *signed_entries, *key_id, *dropped,
        *requests, *post, *url, *body, *response, *check, *decode, *result, *feedback_cls, *from_dict, *feedback,
        *success, *status_cls, *new_error, *error, *status, *code_cls, *needs_approval, *code, *generated, *ok;
    PyObject *pair = NULL;

    *line = 92;
    TAKE(request_data, PyDict_New());
    TAKE(stripped, vx_call_cached(&vx.str_strip, command, NULL));
    CHECK(PyDict_SetItem(request_data, VX_ID(naturalLanguage), stripped) == 0);
    *line = 93;
    TAKE(ip, PyObject_GetAttr(self, VX_ID(attr_controller_ip)));
    *line = 92;
    CHECK(PyDict_SetItem(request_data, VX_ID(robotIP), ip) == 0);

    *line = 98;
    TAKE(headers, PyDict_New());
    CHECK(PyDict_SetItem(headers, VX_T(CONTENT_TYPE), VX_T(APPLICATION_JSON)) == 0);

    *line = 102;
    TAKE(time_mod, vx_global(VX_ID(time)));
    TAKE(time_fn, PyObject_GetAttr(time_mod, VX_ID(time)));
    TAKE(now, call0(time_fn));
    TAKE(timestamp, millis_text(now));

    *line = 105;
    TAKE(secrets, vx_global(VX_ID(secrets)));
    TAKE(token_hex, PyObject_GetAttr(secrets, VX_ID(token_hex)));
    TAKE(nonce, PyObject_CallFunctionObjArgs(token_hex, vx.int16, NULL));

    *line = 108;
    TAKE(json, vx_global(VX_ID(json)));
    TAKE(dumps, PyObject_GetAttr(json, VX_ID(dumps)));
    TAKE(kw, PyDict_New());
    CHECK(PyDict_SetItem(kw, VX_ID(sort_keys), Py_True) == 0);
    CHECK(PyDict_SetItem(kw, VX_ID(separators), vx.separators) == 0);
    CHECK(PyDict_SetItem(kw, VX_ID(ensure_ascii), Py_False) == 0);
    TAKE(args, PyTuple_Pack(1, request_data));
    TAKE(body_str, PyObject_Call(dumps, args, kw));

    *line = 111;
    TAKE(sign_fn, PyObject_GetAttr(self, VX_ID(_generate_signature)));
    TAKE(signature, PyObject_CallFunctionObjArgs(sign_fn, VX_ID(POST), timestamp, nonce, body_str, NULL));

    *line = 115;
    TAKE(signed_entries, PyDict_New());
    TAKE(key_id, PyObject_GetAttr(self, VX_ID(attr_access_key_id)));
    CHECK(PyDict_SetItem(signed_entries, VX_T(X_ACCESS_KEY_ID), key_id) == 0);
    CHECK(PyDict_SetItem(signed_entries, VX_T(X_SIGNATURE), signature) == 0);
    CHECK(PyDict_SetItem(signed_entries, VX_T(X_TIMESTAMP), timestamp) == 0);
    CHECK(PyDict_SetItem(signed_entries, VX_T(X_NONCE), nonce) == 0);
    *line = 114;
    TAKE(dropped, vx_call_cached(&vx.dict_update, headers, signed_entries));

    /* The body on the wire is exactly the bytes that were signed, so that a
     * service checking the HMAC over the raw body accepts it. */
    *line = 122;
    TAKE(requests, vx_global(VX_ID(requests)));
    TAKE(post, PyObject_GetAttr(requests, VX_ID(post)));
    *line = 123;
    TAKE(url, PyObject_GetAttr(self, VX_ID(attr_api_url)));
    *line = 122;
    TAKE(body, PyUnicode_AsUTF8String(body_str));
    TAKE(kw, PyDict_New());
    CHECK(PyDict_SetItem(kw, VX_ID(data), body) == 0);
    CHECK(PyDict_SetItem(kw, VX_ID(headers), headers) == 0);
    CHECK(PyDict_SetItem(kw, VX_ID(timeout), vx.int180) == 0);
    CHECK(PyDict_SetItem(kw, VX_ID(allow_redirects), Py_False) == 0);
    TAKE(args, PyTuple_Pack(1, url));
    TAKE(response, PyObject_Call(post, args, kw));

    *line = 130;
    TAKE(check, PyObject_GetAttr(response, VX_ID(raise_for_status)));
    TAKE(dropped, call0(check));
    CHECK(refuse_redirect(requests, response) == 0);
    *line = 133;
    TAKE(decode, PyObject_GetAttr(response, VX_ID(json)));
    TAKE(result, call0(decode));
    *line = 134;
    TAKE(feedback_cls, vx_global(VX_ID(NLUTranslateFeedback)));
    TAKE(from_dict, PyObject_GetAttr(feedback_cls, VX_ID(from_dict)));
    TAKE(feedback, PyObject_CallFunctionObjArgs(from_dict, result, NULL));
    *line = 136;
    TAKE(success, PyObject_GetAttr(feedback, VX_ID(success)));
    int ok_flag = PyObject_IsTrue(success);
    CHECK(ok_flag >= 0);

    if (!ok_flag) {
        *line = 137;
        TAKE(status_cls, vx_global(VX_ID(StatusCodeEnum)));
        TAKE(new_error, PyObject_GetAttr(status_cls, VX_ID(new_error)));
        TAKE(error, PyObject_GetAttr(feedback, VX_ID(error)));
        TAKE(status, PyObject_CallFunctionObjArgs(new_error, VX_ID(NLU_ERROR), error, NULL));
        pair = PyTuple_Pack(2, Py_None, status);
    } else {
        *line = 139;
        TAKE(code_cls, vx_global(VX_ID(NLUGeneratedCode)));
        TAKE(needs_approval, PyObject_GetAttr(feedback, VX_ID(needs_approval)));
        TAKE(code, PyObject_GetAttr(feedback, VX_ID(code)));
        TAKE(kw, PyDict_New());
        CHECK(PyDict_SetItem(kw, VX_ID(needs_approval), needs_approval) == 0);
        CHECK(PyDict_SetItem(kw, VX_ID(code), code) == 0);
        TAKE(generated, PyObject_Call(code_cls, vx.empty_tuple, kw));
        TAKE(status_cls, vx_global(VX_ID(StatusCodeEnum)));
        TAKE(ok, PyObject_GetAttr(status_cls, VX_ID(OK)));
        pair = PyTuple_Pack(2, generated, ok);
    }
fail:
    release(&h);
    return pair;
}

static const struct {
    int line; /* the clause's first line: its lookup and entry */
    int status_name;
} clauses[5] = {
    {141, VX_ID_NLU_TIMEOUT},
    {146, VX_ID_NLU_CONNECTION_ERROR},
    {151, VX_ID_NLU_HTTP_ERROR},
    {156, VX_ID_NLU_INVALID_RESPONSE},
    {161, VX_ID_NLU_EXECUTION_ERROR},
};

static PyObject *clause_class(int index)
{
    if (index == 3) {
        PyObject *json = vx_global(VX_ID(json));
        if (!json)
            return NULL;
        PyObject *cls = PyObject_GetAttr(json, VX_ID(JSONDecodeError));
        Py_DECREF(json);
        return cls;
    }
    PyObject *const names[3] = {VX_ID(Timeout), VX_ID(ConnectionError), VX_ID(HTTPError)};
    PyObject *requests = vx_global(VX_ID(requests));
    if (!requests)
        return NULL;
    PyObject *exceptions = PyObject_GetAttr(requests, VX_ID(exceptions));
    Py_DECREF(requests);
    if (!exceptions)
        return NULL;
    PyObject *cls = PyObject_GetAttr(exceptions, names[index]);
    Py_DECREF(exceptions);
    return cls;
}

/* The message of a clause; the caught exception is `e`. */
static PyObject *clause_message(int index, PyObject *e)
{
    static const int prefix[5] = {VX_TEXT_TIMEOUT, VX_TEXT_CONNECTION_ERROR, -1, VX_TEXT_JSON_ERROR,
                                  VX_TEXT_EXECUTION_ERROR};
    if (index == 0) {
        Py_INCREF(VX_T(TIMEOUT));
        return VX_T(TIMEOUT);
    }
    if (index != 2) {
        PyObject *text = PyObject_Str(e);
        if (!text)
            return NULL;
        PyObject *msg = PyUnicode_Concat(vx.text[prefix[index]], text);
        Py_DECREF(text);
        return msg;
    }
    /* The status code is read and formatted before the text of e is made. */
    PyObject *response = PyObject_GetAttr(e, VX_ID(response));
    if (!response)
        return NULL;
    PyObject *status = PyObject_GetAttr(response, VX_ID(status_code_attr));
    Py_DECREF(response);
    if (!status)
        return NULL;
    PyObject *status_text = PyObject_Format(status, vx.empty_text);
    Py_DECREF(status);
    if (!status_text)
        return NULL;
    PyObject *text = PyObject_Str(e);
    PyObject *parts = text ? PyTuple_Pack(4, VX_T(HTTP_ERROR_1), status_text, VX_T(HTTP_ERROR_2), text) : NULL;
    PyObject *msg = parts ? PyUnicode_Join(vx.empty_text, parts) : NULL;
    Py_XDECREF(parts);
    Py_XDECREF(text);
    Py_DECREF(status_text);
    return msg;
}

/* The clause body: message, log record, status, pair. */
static PyObject *run_clause(int index, PyObject *e)
{
    held_t h = {.count = 0};
    PyObject *msg, *logger, *log_error, *dropped, *status_cls, *new_error, *status, *pair = NULL;
    int line = clauses[index].line + 1;
    TAKE(msg, clause_message(index, e));
    line++;
    TAKE(logger, vx_global(VX_ID(logger)));
    TAKE(log_error, PyObject_GetAttr(logger, VX_ID(error)));
    TAKE(dropped, PyObject_CallFunctionObjArgs(log_error, msg, NULL));
    line++;
    TAKE(status_cls, vx_global(VX_ID(StatusCodeEnum)));
    TAKE(new_error, PyObject_GetAttr(status_cls, VX_ID(new_error)));
    TAKE(status, PyObject_CallFunctionObjArgs(new_error, vx.id[clauses[index].status_name], msg, NULL));
    pair = PyTuple_Pack(2, Py_None, status);
    CHECK(pair);
    release(&h);
    return pair;
fail:
    vx_add_traceback(EXECUTE_NAME, line);
    release(&h);
    return NULL;
}

/* Takes the exception that left the guarded region at `line`. The saved
 * handled exception (st, sv, stb) is handed back on every way out. */
static PyObject *dispatch(int line, PyObject *st, PyObject *sv, PyObject *stb)
{
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    int taken = -1;
    for (int i = 0; i < 4 && taken < 0; i++) {
        PyObject *cls = clause_class(i);
        if (!cls) {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
            vx_add_traceback(EXECUTE_NAME, clauses[i].line);
            PyErr_SetExcInfo(st, sv, stb);
            return NULL;
        }
        if (PyErr_GivenExceptionMatches(type, cls))
            taken = i;
        Py_DECREF(cls);
    }
    PyErr_Restore(type, value, tb);
    if (taken < 0 && PyErr_ExceptionMatches(PyExc_Exception))
        taken = 4;
    vx_add_traceback(EXECUTE_NAME, line);
    if (taken < 0) {
        /* Not derived from Exception (an interrupt, an exit request): it
         * leaves unchanged, with its entry. */
        PyErr_SetExcInfo(st, sv, stb);
        return NULL;
    }
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb)
        PyException_SetTraceback(value, tb);
    PyObject *e = value;
    Py_INCREF(e);
    PyErr_SetExcInfo(type, value, tb);
    PyObject *pair = run_clause(taken, e);
    Py_DECREF(e);
    PyErr_SetExcInfo(st, sv, stb);
    return pair;
}

static PyObject *execute(PyObject *self, PyObject *command)
{
    int blank = PyUnicode_GetLength(command) == 0;
    if (!blank) {
        PyObject *stripped = vx_call_cached(&vx.str_strip, command, NULL);
        if (!stripped) {
            vx_add_traceback(EXECUTE_NAME, 84);
            return NULL;
        }
        blank = PyUnicode_GetLength(stripped) == 0;
        Py_DECREF(stripped);
    }
    if (blank) {
        PyObject *pair = NULL, *status = NULL;
        PyObject *status_cls = vx_global(VX_ID(StatusCodeEnum));
        PyObject *new_error = status_cls ? PyObject_GetAttr(status_cls, VX_ID(new_error)) : NULL;
        if (new_error)
            status = PyObject_Call(new_error, vx.blank_error_args, NULL);
        if (status)
            pair = PyTuple_Pack(2, Py_None, status);
        Py_XDECREF(status);
        Py_XDECREF(new_error);
        Py_XDECREF(status_cls);
        if (!pair)
            vx_add_traceback(EXECUTE_NAME, 85);
        return pair;
    }

    PyObject *st, *sv, *stb;
    PyErr_GetExcInfo(&st, &sv, &stb);
    int line = 92;
    PyObject *pair = translate(self, command, &line);
    if (pair) {
        PyErr_SetExcInfo(st, sv, stb);
        return pair;
    }
    return dispatch(line, st, sv, stb);
}

PyObject *vx_execute_impl(PyObject *args, PyObject *kwargs)
{
    PyObject *v[2];
    int owned = vx_bind_args(&execute_sig, args, kwargs, v);
    if (owned < 0)
        return NULL;
    PyObject *result = execute(v[0], v[1]);
    vx_release_args(&execute_sig, v, owned);
    return result;
}
