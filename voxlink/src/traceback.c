/* Traceback entries for the module's own code.
 *
 * The stable interface has no way to add a frame to a traceback directly, so
 * the entry is made the runtime's own way: a tiny function compiled so that
 * its `raise` stands on the wanted line of VT/A/voxlink, renamed with
 * code.replace, re-raises the pending exception. Its frame is the entry. One
 * such function is made per (name, line) and kept for the process. */
#include "state.h"

PyObject *vx_compile_at(const char *source, int line)
{
    PyObject *pad = PyUnicode_FromString("\n");
    PyObject *count = PyLong_FromLong(line > 1 ? line - 1 : 0);
    PyObject *lines = (pad && count) ? PyNumber_Multiply(pad, count) : NULL;
    PyObject *text = PyUnicode_FromString(source);
    PyObject *full = (lines && text) ? PyUnicode_Concat(lines, text) : NULL;
    Py_XDECREF(pad);
    Py_XDECREF(count);
    Py_XDECREF(lines);
    Py_XDECREF(text);
    if (!full)
        return NULL;
    PyObject *compile = PyObject_GetAttrString(vx.builtins, "compile");
    PyObject *code = compile ? PyObject_CallFunction(compile, "OOs", full, VX_T(FILENAME), "exec") : NULL;
    Py_XDECREF(compile);
    Py_DECREF(full);
    return code;
}

static PyObject *make_raiser(PyObject *function, int line)
{
    PyObject *fn = NULL, *globals = NULL, *code = NULL, *replace = NULL, *kw = NULL, *renamed = NULL;
    PyObject *exec = PyObject_GetAttrString(vx.builtins, "exec");
    PyObject *mod_code = exec ? vx_compile_at("def _(e): raise e\n", line) : NULL;
    globals = mod_code ? PyDict_New() : NULL;
    if (globals && PyDict_SetItemString(globals, "__builtins__", vx.builtins) == 0) {
        PyObject *r = PyObject_CallFunctionObjArgs(exec, mod_code, globals, NULL);
        Py_XDECREF(r);
        if (r)
            fn = PyDict_GetItemString(globals, "_");
        Py_XINCREF(fn);
    }
    if (fn) {
        code = PyObject_GetAttrString(fn, "__code__");
        replace = code ? PyObject_GetAttrString(code, "replace") : NULL;
        kw = replace ? PyDict_New() : NULL;
        if (kw && PyDict_SetItemString(kw, "co_name", function) == 0 &&
            (!PyObject_HasAttrString(code, "co_qualname") ||
             PyDict_SetItemString(kw, "co_qualname", function) == 0))
            renamed = PyObject_Call(replace, vx.empty_tuple, kw);
        if (!renamed || PyObject_SetAttrString(fn, "__code__", renamed) < 0)
            Py_CLEAR(fn);
    }
    Py_XDECREF(renamed);
    Py_XDECREF(kw);
    Py_XDECREF(replace);
    Py_XDECREF(code);
    Py_XDECREF(globals);
    Py_XDECREF(mod_code);
    Py_XDECREF(exec);
    return fn;
}

static PyObject *get_raiser(const char *function, int line)
{
    if (!vx.tb_raisers) {
        vx.tb_raisers = PyDict_New();
        if (!vx.tb_raisers)
            return NULL;
    }
    PyObject *key = Py_BuildValue("(si)", function, line);
    if (!key)
        return NULL;
    PyObject *fn = PyDict_GetItemWithError(vx.tb_raisers, key);
    if (fn) {
        Py_INCREF(fn);
    } else if (!PyErr_Occurred()) {
        PyObject *name = PyUnicode_FromString(function);
        fn = name ? make_raiser(name, line) : NULL;
        Py_XDECREF(name);
        if (fn && PyDict_SetItem(vx.tb_raisers, key, fn) < 0)
            Py_CLEAR(fn);
    }
    Py_DECREF(key);
    return fn;
}

VX_COLD void vx_add_traceback(const char *function, int line)
{
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    if (!type)
        return;
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb)
        PyException_SetTraceback(value, tb);

    PyObject *raiser = get_raiser(function, line);
    if (!raiser) {
        /* No entry can be made: the exception goes on unchanged. */
        PyErr_Clear();
        PyErr_Restore(type, value, tb);
        return;
    }
    /* Raising sets the context to the exception being handled; keep the
     * context the exception already had. */
    PyObject *context = PyException_GetContext(value);
    PyObject *r = PyObject_CallFunctionObjArgs(raiser, value, NULL);
    Py_DECREF(raiser);
    PyObject *type2 = NULL, *value2 = NULL, *tb2 = NULL;
    if (r)
        Py_DECREF(r);
    else {
        PyErr_Fetch(&type2, &value2, &tb2);
        PyErr_NormalizeException(&type2, &value2, &tb2);
    }
    if (value2 != value) {
        Py_XDECREF(type2);
        Py_XDECREF(value2);
        Py_XDECREF(tb2);
        PyException_SetContext(value, context);
        PyErr_Restore(type, value, tb);
        return;
    }
    PyException_SetContext(value, context);
    if (tb2)
        PyException_SetTraceback(value2, tb2);
    Py_DECREF(type);
    Py_DECREF(value);
    Py_XDECREF(tb);
    PyErr_Restore(type2, value2, tb2);
}
