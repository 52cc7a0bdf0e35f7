/* The module state of voxlink: one record for the whole process.
 *
 * The module is built on the runtime's stable interface only (Py_LIMITED_API
 * is set by the build), so nothing here reaches into the runtime's structures. */
#ifndef VOXLINK_STATE_H
#define VOXLINK_STATE_H

#include <Python.h>

#include "vx_strings.h"

/* The path of a request signature, kept together in the code; and the
 * failure paths, kept out of its way. */
#if defined(__GNUC__)
#define VX_HOT __attribute__((hot))
#define VX_COLD __attribute__((cold, noinline))
#else
#define VX_HOT
#define VX_COLD
#endif

/* Replaces an owned reference, dropping the old one. */
#define VX_REPLACE(field, value)      \
    do {                              \
        PyObject *vx_old_ = (field);  \
        (field) = (value);            \
        Py_XDECREF(vx_old_);          \
    } while (0)

/* A method of a built-in type, looked up on the type at its first call and
 * kept for the life of the process. */
typedef struct {
    PyObject *type;   /* borrowed: a static built-in type */
    PyObject *name;   /* borrowed: an identifier of the string table */
    PyObject *method; /* owned once filled */
} vx_cached_method;

typedef struct {
    PyObject *module;   /* the loaded module object; NULL: none recorded */
    PyObject *ns;       /* the module's dict */
    PyObject *builtins; /* the runtime's builtins module */

    PyObject *empty_tuple;
    PyObject *empty_bytes;
    PyObject *empty_text;

    PyObject *text[VX_TEXT_COUNT];
    PyObject *id[VX_ID_COUNT];
    PyObject *int16;
    PyObject *int180;
    PyObject *int1000;

    long co_optimized;
    long co_newlocals;

    PyObject *method_type;   /* types.MethodType */
    PyObject *function_type; /* the type of NLUControl's method objects */

    vx_cached_method dict_update;
    vx_cached_method str_strip;
    vx_cached_method str_upper;
    PyObject *blank_error_args; /* ("INVALID_PARAMETER", blank-command message) */
    PyObject *separators;       /* (",", ":") */

    PyObject *code_init;
    PyObject *code_sign;
    PyObject *code_execute;

    PyObject *tb_raisers; /* (function name, line) -> function that re-raises */

    long long interp_id;          /* -1: none recorded */
    unsigned long runtime_version; /* 0: not read yet */
} vx_state;

extern vx_state vx;

#define VX_T(name) (vx.text[VX_TEXT_##name])
#define VX_ID(name) (vx.id[VX_ID_##name])

/* constants.c */
int vx_make_empties(void);
int init_constants(vx_state *state);
int vx_make_records_and_tuples(void);
PyObject *vx_call_cached(vx_cached_method *record, PyObject *self, PyObject *arg);

/* imports.c */
PyObject *vx_global(PyObject *name);
/* An attribute of a module object; for plain names only (not __dict__,
 * __class__ or __annotations__). */
PyObject *vx_module_attr(PyObject *module, PyObject *name);
int vx_run_imports(int *line);

/* traceback.c */
void vx_add_traceback(const char *function, int line);
/* Compiles source as if it stood from `line` on in VT/A/voxlink. */
PyObject *vx_compile_at(const char *source, int line);

/* functype.c */
typedef PyObject *(*vx_impl)(PyObject *args, PyObject *kwargs);
typedef struct {
    const char *name;
    vx_impl impl;
    int flags; /* always METH_VARARGS | METH_KEYWORDS: a tuple and a dict */
    const char *doc;
} vx_method_record;

int vx_take_function_type(void);
PyObject *vx_function_new(const vx_method_record *record, PyObject *qualname, PyObject *module_name,
                          PyObject *globals, PyObject *code);
int vx_function_set_annotations(PyObject *function, PyObject *annotations);

/* nlucontrol.c */
int vx_make_code_objects(void);
int vx_make_class(int *line);

#endif
