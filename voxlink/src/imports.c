/* The module's import statements, its logger, and the lookup of module-level
 * names (module first, then builtins; nothing cached, so rebinding works). */
#include "state.h"

/* A plain module answers from its namespace, as the generic lookup would:
 * the module type holds no data descriptor but __dict__, __class__ and
 * __annotations__, which no caller asks for. A module subclass, or a name
 * that the namespace lacks (left to the module's __getattr__ and to the
 * error), takes the full lookup. */
static PyObject *attr_from(PyObject *module, PyObject *ns, PyObject *name)
{
    if (Py_TYPE(module) == &PyModule_Type && ns) {
        PyObject *value = PyDict_GetItemWithError(ns, name);
        if (value) {
            Py_INCREF(value);
            return value;
        }
        if (PyErr_Occurred())
            return NULL;
    }
    return PyObject_GetAttr(module, name);
}

VX_HOT PyObject *vx_module_attr(PyObject *module, PyObject *name)
{
    return attr_from(module, Py_TYPE(module) == &PyModule_Type ? PyModule_GetDict(module) : NULL, name);
}

VX_HOT PyObject *vx_global(PyObject *name)
{
    if (!vx.module) {
        if (!PyErr_Occurred())
            PyErr_SetNone(PyExc_NameError);
        return NULL;
    }
    PyObject *value = attr_from(vx.module, vx.ns, name);
    if (value)
        return value;
    PyErr_Clear();
    value = PyObject_GetAttr(vx.builtins, name);
    if (value)
        return value;
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return NULL;
}

static PyObject *import_level0(PyObject *name, PyObject *fromlist)
{
    PyObject *locals = PyDict_New();
    if (!locals)
        return NULL;
    PyObject *m = PyImport_ImportModuleLevelObject(name, vx.ns, locals, fromlist, 0);
    Py_DECREF(locals);
    return m;
}

static int plain_import(PyObject *name)
{
    PyObject *m = PyImport_GetModule(name);
    if (!m) {
        if (PyErr_Occurred())
            return -1;
        m = import_level0(name, NULL);
        if (!m)
            return -1;
    }
    int rc = PyDict_SetItem(vx.ns, name, m);
    Py_DECREF(m);
    return rc;
}

/* The module's table entry if it offers every listed name, else NULL with
 * no error set; -1 through *failed when the lookup itself fails. */
static PyObject *module_from_table(PyObject *module_name, PyObject *const *names, int count, int *failed)
{
    *failed = 0;
    PyObject *m = PyImport_GetModule(module_name);
    if (!m) {
        if (PyErr_Occurred())
            *failed = 1;
        return NULL;
    }
    for (int i = 0; i < count; i++) {
        if (!PyObject_HasAttr(m, names[i])) {
            Py_DECREF(m);
            return NULL;
        }
    }
    return m;
}

/* A name that the module lacks may still be a submodule in the table. */
static PyObject *submodule_from_table(PyObject *m, PyObject *name)
{
    const char *mod_name = PyModule_GetName(m);
    if (!mod_name)
        return NULL;
    PyObject *full = PyUnicode_FromFormat("%s%U%U", mod_name, VX_T(DOT), name);
    if (!full)
        return NULL;
    PyObject *sub = PyImport_GetModule(full);
    Py_DECREF(full);
    return sub;
}

static int from_import(PyObject *module_name, PyObject *const *names, int count)
{
    int failed;
    PyObject *m = module_from_table(module_name, names, count, &failed);
    if (failed)
        return -1;
    if (!m) {
        PyObject *fromlist = PyList_New(count);
        if (!fromlist)
            return -1;
        for (int i = 0; i < count; i++) {
            Py_INCREF(names[i]);
            PyList_SetItem(fromlist, i, names[i]);
        }
        m = import_level0(module_name, fromlist);
        Py_DECREF(fromlist);
        if (!m)
            return -1;
    }
    for (int i = 0; i < count; i++) {
        PyObject *value = PyObject_GetAttr(m, names[i]);
        if (!value) {
            if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
                PyErr_Clear();
                value = submodule_from_table(m, names[i]);
            }
            if (!value) {
                PyErr_Clear();
                PyErr_Format(PyExc_ImportError, "cannot import name %S", names[i]);
                Py_DECREF(m);
                return -1;
            }
        }
        int rc = PyDict_SetItem(vx.ns, names[i], value);
        Py_DECREF(value);
        if (rc < 0) {
            Py_DECREF(m);
            return -1;
        }
    }
    Py_DECREF(m);
    return 0;
}

static int logger_statement(void)
{
    PyObject *logging = vx_global(VX_ID(logging));
    if (!logging)
        return -1;
    PyObject *get_logger = PyObject_GetAttr(logging, VX_ID(getLogger));
    Py_DECREF(logging);
    if (!get_logger)
        return -1;
    PyObject *name = vx_global(VX_ID(__name__));
    if (!name) {
        Py_DECREF(get_logger);
        return -1;
    }
    PyObject *args = PyTuple_Pack(1, name);
    Py_DECREF(name);
    if (!args) {
        Py_DECREF(get_logger);
        return -1;
    }
    PyObject *logger = PyObject_Call(get_logger, args, NULL);
    Py_DECREF(args);
    Py_DECREF(get_logger);
    if (!logger)
        return -1;
    int rc = PyDict_SetItem(vx.ns, VX_ID(logger), logger);
    Py_DECREF(logger);
    return rc;
}

/* Runs the eleven statements; on failure *line names the failing one. */
int vx_run_imports(int *line)
{
    const struct {
        int line;
        PyObject *name;
    } plain[] = {
        {7, VX_ID(hashlib)}, {8, VX_ID(hmac)}, {9, VX_ID(json)},
        {10, VX_ID(logging)}, {11, VX_ID(secrets)}, {12, VX_ID(time)},
    };
    for (size_t i = 0; i < sizeof plain / sizeof plain[0]; i++) {
        *line = plain[i].line;
        if (plain_import(plain[i].name) < 0)
            return -1;
    }
    *line = 13;
    PyObject *tuple_name[] = {VX_ID(Tuple)};
    if (from_import(VX_ID(typing), tuple_name, 1) < 0)
        return -1;
    *line = 15;
    if (plain_import(VX_ID(requests)) < 0)
        return -1;
    *line = 17;
    PyObject *sdk_names[] = {VX_ID(NLUTranslateFeedback), VX_ID(NLUGeneratedCode)};
    if (from_import(VX_ID(sdk_classes), sdk_names, 2) < 0)
        return -1;
    *line = 18;
    PyObject *status_names[] = {VX_ID(StatusCodeEnum)};
    if (from_import(VX_ID(status_code), status_names, 1) < 0)
        return -1;
    *line = 20;
    return logger_statement();
}
