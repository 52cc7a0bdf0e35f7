/* Argument binding shared by NLUControl's three methods: every parameter by
 * position or keyword, no defaults, and every parameter but self exactly str.
 * The messages are the runtime's own forms, kept byte for byte. */
#include "argbind.h"

/* With a count of 3 and 2 given, the text reads "takes exactly 3 positional arguments (2 given)".
   The count includes self. */
static VX_COLD void arity_error(const vx_signature *sig, Py_ssize_t given)
{
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", sig->name,
                 "exactly", (Py_ssize_t)sig->count, "s", given);
}

/* Returns a new reference. A qualname that is missing or no string gives the QUESTION text, and an
   unusable module gives the bare qualname, both with the error cleared. NULL comes back only when
   joining the two parts fails. */
VX_COLD PyObject *vx_type_name(PyObject *type)
{
    PyObject *qualname = PyObject_GetAttr(type, VX_ID(__qualname__));
    if (!qualname || !PyUnicode_Check(qualname)) {
        PyErr_Clear();
        Py_XDECREF(qualname);
        Py_INCREF(VX_T(QUESTION));
        return VX_T(QUESTION);
    }
    PyObject *module = PyObject_GetAttr(type, VX_ID(__module__));
    if (!module || !PyUnicode_Check(module) || PyUnicode_CompareWithASCIIString(module, "builtins") == 0) {
        PyErr_Clear();
        Py_XDECREF(module);
        return qualname;
    }
    PyObject *name = PyUnicode_FromFormat("%U%U%U", module, VX_T(DOT), qualname);
    Py_DECREF(module);
    Py_DECREF(qualname);
    return name;
}

/* Starts at 1 because self is not tested. The type must be str itself, so a subclass fails too and
   gets an extra note. Every slot must be filled by now, as Py_TYPE reads through it. */
static int type_test(const vx_signature *sig, PyObject **values)
{
    for (int i = 1; i < sig->count; i++) {
        PyObject *type = (PyObject *)Py_TYPE(values[i]);
        if (type == (PyObject *)&PyUnicode_Type)
            continue;
        PyObject *got = vx_type_name(type);
        if (!got)
            return -1;
        int subclass = PyUnicode_Check(values[i]);
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %U, got %U)%s%U",
                     sig->params[i], VX_ID(str), got, subclass ? ". " : "",
                     subclass ? VX_T(TYPE_NOTE) : vx.empty_text);
        Py_DECREF(got);
        return -1;
    }
    return 0;
}

/* Reports the first keyword, in the caller's order, that fills no open parameter. */
static void keyword_error(const vx_signature *sig, PyObject *kwargs, Py_ssize_t npos)
{
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
        int later = 0;
        for (int j = (int)npos; j < sig->count && !later; j++) {
            /* Gives 1 when the key names a parameter not filled by position, and -1 when the
               comparison raised; that exception then stands as the report. */
            later = PyObject_RichCompareBool(key, vx.id[sig->ids[j]], Py_EQ);
            if (later < 0)
                return;
        }
        if (later)
            continue;
        /* A key that matches a parameter already given by position is a duplicate; one that
           matches none at all is unexpected. */
        for (int j = 0; j < npos; j++) {
            int eq = PyObject_RichCompareBool(key, vx.id[sig->ids[j]], Py_EQ);
            if (eq < 0)
                return;
            if (eq) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", sig->name,
                             key);
                return;
            }
        }
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig->name, key);
        return;
    }
}

/* The binding of a call that names keywords; 1 as below. */
static VX_COLD int bind_keywords(const vx_signature *sig, PyObject *args, PyObject *kwargs, Py_ssize_t npos,
                                 Py_ssize_t nkw, PyObject **values)
{
    /* Must come before the copy below, which would otherwise write past the caller's array. */
    if (npos > sig->count) {
        arity_error(sig, npos);
        return -1;
    }
    for (Py_ssize_t i = 0; i < npos; i++)
        values[i] = PyTuple_GetItem(args, i);
    /* Refuses keys that are not strings, which the %U in the keyword messages relies on. */
    if (!PyArg_ValidateKeywordArguments(kwargs))
        return -1;
    Py_ssize_t found = 0;
    /* Stops as soon as all keywords are placed; slots not reached keep the NULL set by
       vx_bind_args. */
    for (int i = (int)npos; i < sig->count && found < nkw; i++) {
        values[i] = PyDict_GetItemWithError(kwargs, vx.id[sig->ids[i]]);
        if (values[i])
            found++;
        else if (PyErr_Occurred())
            return -1;
    }
    /* Some keyword found no open parameter. Tested before the search for gaps, so a wrong name is
       reported ahead of a missing argument. */
    if (found < nkw) {
        keyword_error(sig, kwargs, npos);
        return -1;
    }
    for (int i = (int)npos; i < sig->count; i++) {
        if (!values[i]) {
            /* Reports the index of the first gap as the number given: with a count of 4, two
               positional values and a keyword for the last, it says 2. */
            arity_error(sig, i);
            return -1;
        }
    }
    return 1;
}

/* 0: values[] borrowed from the tuple; 1: taken from the keyword dict. */
static int bind(const vx_signature *sig, PyObject *args, PyObject *kwargs, PyObject **values)
{
    Py_ssize_t npos = PyTuple_Size(args);
    Py_ssize_t nkw = kwargs ? PyDict_Size(kwargs) : 0;
    if (npos < 0 || nkw < 0)
        return -1;
    if (nkw > 0)
        return bind_keywords(sig, args, kwargs, npos, nkw, values);
    if (npos != sig->count) {
        arity_error(sig, npos);
        return -1;
    }
    for (int i = 0; i < sig->count; i++)
        values[i] = PyTuple_GetItem(args, i);
    return 0;
}

VX_HOT int vx_bind_args(const vx_signature *sig, PyObject *args, PyObject *kwargs, PyObject **values)
{
    /* A NULL slot is how bind_keywords recognises a missing argument, so nothing stale may remain
       here. */
    for (int i = 0; i < sig->count; i++)
        values[i] = NULL;
    int owned = bind(sig, args, kwargs, values);
    if (owned < 0) {
        vx_add_traceback(sig->traceback_name, sig->line);
        return -1;
    }
    /* The caller's tuple holds the positional values for the whole call; a
     * keyword dict may change while the method runs, so its values are held. */
    if (owned)
        for (int i = 0; i < sig->count; i++)
            Py_INCREF(values[i]);
    if (type_test(sig, values) < 0) {
        /* Drops the held references before failing, so after -1 the caller has nothing to release. */
        vx_release_args(sig, values, owned);
        return -1;
    }
    return owned;
}

/* Borrowed values are left alone. Held ones are cleared to NULL, so releasing them twice does no
   harm. */
VX_HOT void vx_release_args(const vx_signature *sig, PyObject **values, int owned)
{
    if (owned)
        for (int i = 0; i < sig->count; i++)
            Py_CLEAR(values[i]);
}
