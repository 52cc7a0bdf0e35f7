/* The class NLUControl: the code objects that introspection reads, the three
 * method objects, the class made through `type`, and the constructor. */
#include "argbind.h"
#include "settings.h"
#include "translate.h"

/* Builds the class NLUControl at run time and fills in its new instances. vx_make_code_objects has
   to run first: vx_make_class reads the three code objects from the shared state and pairs them by
   index with the implementations in records. The class starts as a dict of attributes, is created
   by calling `type`, and ends up in the module's dict. Constructing an instance runs init_impl,
   which stores the controller address and then the three settings read from the environment. */
static const char init_doc[] =
    "\n"
    "        初始化自然语言控制类 / Initialize NLU Control class\n"
    "\n"
    "        :param controller_ip: 控制柜IP / Controller IP\n"
    "        ";

/* The formula runs over four lines: its separators are real line feeds. */
static const char sign_doc[] =
    "\n"
    "        生成API签名 / Generate API signature\n"
    "        签名算法: HMAC-SHA256(AccessKeySecret, StringToSign)\n"
    "        StringToSign = HTTPMethod + '\n' + Timestamp + '\n' + Nonce + '\n' + Body\n"
    "\n"
    "        :param method: HTTP方法 / HTTP method\n"
    "        :param timestamp: 时间戳（毫秒）/ Timestamp in milliseconds\n"
    "        :param nonce: 随机字符串 / Random nonce string\n"
    "        :param body: 请求体JSON字符串 / Request body JSON string\n"
    "        :return: 签名hex字符串 / Signature hex string\n"
    "        ";

static const char execute_doc[] =
    "\n"
    "        通过自然语言控制机器人 / Control robot through natural language\n"
    "\n"
    "        :param natural_language: 自然语言指令，例如 \"机器人移动到零点，并获取当前位置\" / Natural language command\n"
    "\n"
    "        :return Tuple[NLUGeneratedCode, StatusCodeEnum]: 函数执行结果 / Function execution result\n"
    "        ";

/* The names are given twice, as C text and as table indices. Indices are used because the objects
   in vx.id exist only at run time and cannot stand in a static initializer. The 29 is repeated in
   vx_make_code_objects and vx_make_class, so the three must change together. */
static const vx_signature init_sig = {
    "__init__", "voxlink.NLUControl.__init__", 29, 2,
    {"self", "controller_ip"},
    {VX_ID_self, VX_ID_controller_ip},
};

static PyObject *init_impl(PyObject *args, PyObject *kwargs)
{
    PyObject *v[2];
    /* Once binding succeeds, every exit must pass through done, because vx_release_args needs the
       same v and owned. */
    int owned = vx_bind_args(&init_sig, args, kwargs, v);
    if (owned < 0)
        return NULL;
    PyObject *self = v[0];
    PyObject *result = NULL;
    /* The address is stored as given: the str annotation is not enforced here. */
    if (PyObject_SetAttr(self, VX_ID(attr_controller_ip), v[1]) < 0) {
        vx_add_traceback(init_sig.traceback_name, 38);
        goto done;
    }
    /* Order matters: the first bad setting ends construction, and what was stored before it stays
       on the instance. With a missing secret, controller_ip and the key id are already set, and
       the ValueError gets a traceback entry at 40. */
    const struct {
        vx_setting which;
        PyObject *attr;
        int line;
    } sets[] = {
        {VX_SETTING_KEY_ID, VX_ID(attr_access_key_id), 39},
        {VX_SETTING_KEY_SECRET, VX_ID(attr_access_key_secret), 40},
        {VX_SETTING_API_URL, VX_ID(attr_api_url), 41},
    };
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; i++) {
        PyObject *value = vx_read_setting(sets[i].which);
        /* A NULL value already carries its exception, so it is folded into the same -1 as a failed
           store. */
        int rc = value ? PyObject_SetAttr(self, sets[i].attr, value) : -1;
        Py_XDECREF(value);
        if (rc < 0) {
            vx_add_traceback(init_sig.traceback_name, sets[i].line);
            goto done;
        }
    }
    Py_INCREF(Py_None);
    result = Py_None;
done:
    vx_release_args(&init_sig, v, owned);
    return result;
}

/* The order is fixed: the index here also selects the case in make_annotations and the entries of
   the parallel arrays in vx_make_class. */
static const vx_method_record records[3] = {
    {"__init__", init_impl, METH_VARARGS | METH_KEYWORDS, init_doc},
    {"_generate_signature", vx_generate_signature_impl, METH_VARARGS | METH_KEYWORDS, sign_doc},
    {"execute", vx_execute_impl, METH_VARARGS | METH_KEYWORDS, execute_doc},
};

/* Code objects that carry the methods' signatures and local names for
 * introspection, and no byte code. They are compiled from a definition at the
 * method's line and emptied with code.replace, which works the same on every
 * runtime from 3.8 on. */
static PyObject *make_code(const char *name, const char *params, const char *body, int line)
{
    char source[512];
    /* The text is cut at 511 characters, so a much longer body needs a larger buffer. The body
       only has to assign the local names: the compiler lists them after the parameters, so
       _generate_signature gets five parameters followed by string_to_sign and signature. */
    PyOS_snprintf(source, sizeof source, "def %s(%s):\n    %s\n", name, params, body);
    PyObject *module_code = vx_compile_at(source, line);
    if (!module_code)
        return NULL;
    PyObject *consts = PyObject_GetAttrString(module_code, "co_consts");
    Py_DECREF(module_code);
    if (!consts)
        return NULL;
    PyObject *code = NULL;
    Py_ssize_t n = PyTuple_Size(consts);
    /* Compiling a `def` yields module code whose constants hold the function's code object among
       other values. Having co_varnames tells it apart. The item is borrowed from consts, hence the
       new reference before consts is dropped. */
    for (Py_ssize_t i = 0; i < n && !code; i++) {
        PyObject *item = PyTuple_GetItem(consts, i);
        if (item && PyObject_HasAttrString(item, "co_varnames")) {
            Py_INCREF(item);
            code = item;
        }
    }
    Py_DECREF(consts);
    if (!code) {
        PyErr_SetString(PyExc_RuntimeError, "no code object compiled");
        return NULL;
    }
    PyObject *replace = PyObject_GetAttrString(code, "replace");
    PyObject *kw = PyDict_New();
    PyObject *flags = PyLong_FromLong(vx.co_optimized | vx.co_newlocals);
    PyObject *zero = PyLong_FromLong(0);
    PyObject *result = NULL;
    /* The chain stops at the first failure, leaving result NULL and the exception set. Names,
       argument counts and first line are not listed, so replace keeps them. The line table's
       keyword depends on the runtime, and co_exceptiontable is passed only where the code object
       has it, since replace rejects unknown keywords. */
    if (replace && kw && flags && zero && PyDict_SetItemString(kw, "co_code", vx.empty_bytes) == 0 &&
        PyDict_SetItemString(kw, "co_consts", vx.empty_tuple) == 0 &&
        PyDict_SetItemString(kw, "co_names", vx.empty_tuple) == 0 &&
        PyDict_SetItemString(kw, "co_stacksize", zero) == 0 && PyDict_SetItemString(kw, "co_flags", flags) == 0 &&
        PyDict_SetItemString(kw, PyObject_HasAttrString(code, "co_linetable") ? "co_linetable" : "co_lnotab",
                             vx.empty_bytes) == 0 &&
        (!PyObject_HasAttrString(code, "co_exceptiontable") ||
         PyDict_SetItemString(kw, "co_exceptiontable", vx.empty_bytes) == 0))
        result = PyObject_Call(replace, vx.empty_tuple, kw);
    Py_XDECREF(replace);
    Py_XDECREF(kw);
    Py_XDECREF(flags);
    Py_XDECREF(zero);
    Py_DECREF(code);
    return result;
}

int vx_make_code_objects(void)
{
    PyObject *c = make_code("__init__", "self, controller_ip", "pass", 29);
    if (!c)
        return -1;
    /* Replacing drops any earlier object, so a repeated call does not leak. If a later one fails,
       those already stored stay. */
    VX_REPLACE(vx.code_init, c);
    c = make_code("_generate_signature", "self, method, timestamp, nonce, body", "string_to_sign = signature = None", 44);
    if (!c)
        return -1;
    VX_REPLACE(vx.code_sign, c);
    c = make_code("execute", "self, natural_language",
                  "request_data = headers = timestamp = nonce = body_str = signature = response = result = "
                  "feedback = error_msg = e = None",
                  74);
    if (!c)
        return -1;
    VX_REPLACE(vx.code_execute, c);
    return 0;
}

static PyObject *make_annotations(int method)
{
    PyObject *d = PyDict_New();
    if (!d)
        return NULL;
    int rc = 0;
    switch (method) {
    case 0:
        rc = PyDict_SetItem(d, VX_ID(controller_ip), VX_ID(str));
        break;
    case 1:
        /* Joined with ||, a failure (-1) becomes 1, which is why the check below tests for nonzero
           and not for a negative value. */
        rc = PyDict_SetItem(d, VX_ID(method), VX_ID(str)) || PyDict_SetItem(d, VX_ID(timestamp), VX_ID(str)) ||
             PyDict_SetItem(d, VX_ID(nonce), VX_ID(str)) || PyDict_SetItem(d, VX_ID(body), VX_ID(str)) ||
             PyDict_SetItem(d, VX_ID(return_), VX_ID(str));
        break;
    default:
        rc = PyDict_SetItem(d, VX_ID(natural_language), VX_ID(str)) ||
             PyDict_SetItem(d, VX_ID(return_), VX_T(EXECUTE_RETURN));
        break;
    }
    if (rc) {
        Py_DECREF(d);
        return NULL;
    }
    return d;
}

int vx_make_class(int *line)
{
    *line = 23;
    PyObject *ns = PyDict_New();
    if (!ns)
        return -1;
    /* Without __module__ in the dict, `type` would take the module name from the calling frame. */
    if (PyObject_SetItem(ns, VX_ID(__module__), VX_ID(voxlink)) < 0 ||
        PyObject_SetItem(ns, VX_ID(__qualname__), VX_ID(NLUControl)) < 0 ||
        PyObject_SetItem(ns, VX_ID(__doc__), VX_T(CLASS_DOC)) < 0)
        goto fail;

    const int lines[3] = {29, 44, 74};
    PyObject *const qualnames[3] = {VX_ID(qual_init), VX_ID(qual_sign), VX_ID(qual_execute)};
    PyObject *const names[3] = {VX_ID(__init__), VX_ID(_generate_signature), VX_ID(execute)};
    PyObject *const codes[3] = {vx.code_init, vx.code_sign, vx.code_execute};
    for (int i = 0; i < 3; i++) {
        *line = lines[i];
        PyObject *annotations = make_annotations(i);
        if (!annotations)
            goto fail;
        PyObject *fn = vx_function_new(&records[i], qualnames[i], VX_ID(voxlink), vx.ns, codes[i]);
        if (!fn) {
            Py_DECREF(annotations);
            goto fail;
        }
        vx_function_set_annotations(fn, annotations);
        int rc = PyObject_SetItem(ns, names[i], fn);
        Py_DECREF(fn);
        if (rc < 0)
            goto fail;
    }

    *line = 23;
    /* The empty tuple of bases makes object the only base. */
    PyObject *args = PyTuple_Pack(3, VX_ID(NLUControl), vx.empty_tuple, ns);
    if (!args)
        goto fail;
    PyObject *cls = PyObject_Call((PyObject *)&PyType_Type, args, NULL);
    Py_DECREF(args);
    if (!cls)
        goto fail;
    /* `type` copied the namespace, so ns can go. Both references are released before the return,
       so a failed store returns rc directly: going to fail would release ns twice. */
    int rc = PyDict_SetItem(vx.ns, VX_ID(NLUControl), cls);
    Py_DECREF(cls);
    Py_DECREF(ns);
    return rc;

fail:
    Py_DECREF(ns);
    return -1;
}
