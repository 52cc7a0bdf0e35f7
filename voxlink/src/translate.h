/* NLUControl's request signature and translation request. */
#ifndef VOXLINK_TRANSLATE_H
#define VOXLINK_TRANSLATE_H

#include "state.h"

PyObject *vx_generate_signature_impl(PyObject *args, PyObject *kwargs);
PyObject *vx_execute_impl(PyObject *args, PyObject *kwargs);

#endif
