/* Argument binding of NLUControl's methods. */
#ifndef VOXLINK_ARGBIND_H
#define VOXLINK_ARGBIND_H

#include "state.h"

#define VX_MAX_PARAMS 5

typedef struct {
    const char *name;           /* bare method name, as the messages give it */
    const char *traceback_name; /* "voxlink.NLUControl.<name>" */
    int line;                   /* the method's definition line */
    int count;                  /* parameters, self included */
    const char *params[VX_MAX_PARAMS];
    int ids[VX_MAX_PARAMS]; /* the parameters' identifiers in the string table */
} vx_signature;

/* Binds and type-tests. Returns -1 with an exception set (count and keyword
 * errors carry the method's traceback entry, a type error none); otherwise
 * 0 when values[] are borrowed from the argument tuple, 1 when they are new
 * references. Hand that result to vx_release_args when done. */
int vx_bind_args(const vx_signature *sig, PyObject *args, PyObject *kwargs, PyObject **values);
void vx_release_args(const vx_signature *sig, PyObject **values, int owned);

/* The name of a type for messages: qualname, with its module unless builtins. */
PyObject *vx_type_name(PyObject *type);

#endif
