/* Module constants: the texts, the interned identifiers, the integers, the two
 * constant tuples and the cached methods of built-in types. */
#include "state.h"

static const char *const text_values[VX_TEXT_COUNT] = {
#define VX_VALUE(name, value) value,
    VX_TEXTS(VX_VALUE)
#undef VX_VALUE
};

static const char *const id_values[VX_ID_COUNT] = {
#define VX_VALUE(name, value) value,
    VX_IDS(VX_VALUE)
#undef VX_VALUE
};

int vx_make_empties(void)
{
    PyObject *o = PyTuple_New(0);
    if (!o)
        return -1;
    VX_REPLACE(vx.empty_tuple, o);
    o = PyBytes_FromStringAndSize(NULL, 0);
    if (!o)
        return -1;
    VX_REPLACE(vx.empty_bytes, o);
    o = PyUnicode_FromStringAndSize(NULL, 0);
    if (!o)
        return -1;
    VX_REPLACE(vx.empty_text, o);
    return 0;
}

static PyObject *make_text(const char *value)
{
    return PyUnicode_DecodeUTF8(value, (Py_ssize_t)strlen(value), NULL);
}

int init_constants(vx_state *state)
{
    for (int i = 0; i < VX_TEXT_COUNT; i++) {
        PyObject *o = make_text(text_values[i]);
        if (!o)
            return -1;
        VX_REPLACE(state->text[i], o);
    }
    for (int i = 0; i < VX_ID_COUNT; i++) {
        PyObject *o = make_text(id_values[i]);
        if (!o)
            return -1;
        PyUnicode_InternInPlace(&o);
        VX_REPLACE(state->id[i], o);
    }
    /* Hash once now; the runtime keeps the hash in the object. */
    for (int i = 0; i < VX_TEXT_COUNT; i++)
        if (PyObject_Hash(state->text[i]) == -1)
            return -1;
    for (int i = 0; i < VX_ID_COUNT; i++)
        if (PyObject_Hash(state->id[i]) == -1)
            return -1;
    PyObject *o = PyLong_FromLong(16);
    if (!o)
        return -1;
    VX_REPLACE(state->int16, o);
    o = PyLong_FromLong(180);
    if (!o)
        return -1;
    VX_REPLACE(state->int180, o);
    o = PyLong_FromLong(1000);
    if (!o)
        return -1;
    VX_REPLACE(state->int1000, o);
    return 0;
}

static void set_record(vx_cached_method *record, PyTypeObject *type, PyObject *name)
{
    record->type = (PyObject *)type;
    record->name = name;
}

int vx_make_records_and_tuples(void)
{
    set_record(&vx.dict_update, &PyDict_Type, VX_ID(update));
    set_record(&vx.str_strip, &PyUnicode_Type, VX_ID(strip));
    set_record(&vx.str_upper, &PyUnicode_Type, VX_ID(upper));
    PyObject *t = PyTuple_Pack(2, VX_ID(INVALID_PARAMETER), VX_T(BLANK_COMMAND));
    if (!t)
        return -1;
    VX_REPLACE(vx.blank_error_args, t);
    t = PyTuple_Pack(2, VX_T(COMMA), VX_T(COLON));
    if (!t)
        return -1;
    VX_REPLACE(vx.separators, t);
    return 0;
}

PyObject *vx_call_cached(vx_cached_method *record, PyObject *self, PyObject *arg)
{
    if (!record->method) {
        PyObject *m = PyObject_GetAttr(record->type, record->name);
        if (!m)
            return NULL;
        if (record->method) /* filled meanwhile by a nested call */
            Py_DECREF(m);
        else
            record->method = m;
    }
    return PyObject_CallFunctionObjArgs(record->method, self, arg, NULL);
}
