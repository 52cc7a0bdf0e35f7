/* Module constants: the texts, the interned identifiers, the integers, the two
 * constant tuples and the cached methods of built-in types. */
#include "state.h"

/* The only storage of the texts and names: the stream made by the build. */
#if !defined(VOXLINK_COMPRESSED_STRINGS) || VOXLINK_COMPRESSED_STRINGS != 1
#error "voxlink keeps its texts and names compressed: build it with VOXLINK_COMPRESSED_STRINGS=1"
#endif

/* The read-only flag of PyMemoryView_FromMemory; the headers show it to the
 * stable interface only from 3.11 on, though the function and the value are
 * older. */
#ifndef PyBUF_READ
#define PyBUF_READ 0x100
#endif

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

/* zlib's decompress run on the stream, read in place through a read-only
 * view of the module's data. The ImportError for a missing zlib says how the
 * strings are stored, since that is why the module needs zlib at all. */
static PyObject *decompress_stream(void)
{
    PyObject *name = PyUnicode_FromString("decompress");
    if (!name)
        return NULL;
    PyObject *zlib = PyImport_ImportModule("zlib");
    PyObject *decompress = zlib ? PyObject_GetAttr(zlib, name) : NULL;
    if (!decompress) {
        Py_XDECREF(zlib);
        Py_DECREF(name);
        PyErr_Format(PyExc_ImportError,
                     "Failed to import '%.20s.decompress' - cannot initialise module strings. "
                     "voxlink was built with VOXLINK_COMPRESSED_STRINGS=1 and keeps its strings zlib-compressed.",
                     "zlib");
        return NULL;
    }
    PyObject *view = PyMemoryView_FromMemory((char *)vx_string_stream, (Py_ssize_t)vx_string_stream_size,
                                             PyBUF_READ);
    PyObject *data = view ? PyObject_CallFunctionObjArgs(decompress, view, NULL) : NULL;
    Py_XDECREF(view);
    Py_DECREF(decompress);
    Py_DECREF(zlib);
    Py_DECREF(name);
    return data;
}

static PyObject **string_slot(vx_state *state, int i)
{
    return i < VX_TEXT_COUNT ? &state->text[i] : &state->id[i - VX_TEXT_COUNT];
}

/* Cuts the decompressed bytes into the entries, in table order; identifiers,
 * the entries from the first one on, are interned. */
static int make_entries(vx_state *state, const char *bytes, Py_ssize_t size)
{
    /* The lengths are walked over the buffer, so it must hold exactly them:
     * another zlib's decompress may hand back anything. */
    Py_ssize_t total = 0;
    for (int i = 0; i < VX_STRING_COUNT; i++)
        total += (Py_ssize_t)(vx_string_lengths[i] & 0x3FF);
    if (size != total) {
        PyErr_Format(PyExc_ValueError, "module strings decompressed to %zd bytes, %zd expected", size, total);
        return -1;
    }
    Py_ssize_t offset = 0;
    for (int i = 0; i < VX_STRING_COUNT; i++) {
        Py_ssize_t length = (Py_ssize_t)(vx_string_lengths[i] & 0x3FF);
        PyObject *o = PyUnicode_DecodeUTF8(bytes + offset, length, NULL);
        if (!o)
            return -1;
        if (i >= VX_TEXT_COUNT)
            PyUnicode_InternInPlace(&o);
        VX_REPLACE(*string_slot(state, i), o);
        offset += length;
    }
    return 0;
}

int init_constants(vx_state *state)
{
    PyObject *data = decompress_stream();
    if (!data)
        return -1;
    const char *bytes = PyBytes_AsString(data);
    int rc = bytes ? make_entries(state, bytes, PyBytes_Size(data)) : -1;
    Py_DECREF(data);
    if (rc < 0)
        return -1;
    /* Hash once now; the runtime keeps the hash in the object. */
    for (int i = 0; i < VX_STRING_COUNT; i++)
        if (PyObject_Hash(*string_slot(state, i)) == -1)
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
