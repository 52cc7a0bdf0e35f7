/* The type of NLUControl's method objects: a function-like object that calls
 * a C implementation with the argument tuple and the keyword dict, carries
 * the attributes that introspection reads (name, qualified name, module,
 * docstring, annotations, code object, globals) and binds to instances
 * through types.MethodType like an ordinary function. */
#include "state.h"

/* The object owns a reference to each Python object it points to, while record is a plain C
   pointer and is not counted. annotations and dict stay NULL until first needed. */
typedef struct {
    PyObject_HEAD
    const vx_method_record *record;
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *doc;
    PyObject *globals;
    PyObject *code;
    PyObject *annotations;
    PyObject *dict;
} vx_function;

/* Works only where the object is in a variable called self. */
#define SELF ((vx_function *)self)

/* Visits what fn_clear drops, plus the type. An object field added to the struct belongs in both
   functions, or the collector cannot break cycles that run through it. */
static int fn_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT((PyObject *)Py_TYPE(self)); /* instances hold their heap type */
    Py_VISIT(SELF->name);
    Py_VISIT(SELF->qualname);
    Py_VISIT(SELF->module);
    Py_VISIT(SELF->doc);
    Py_VISIT(SELF->globals);
    Py_VISIT(SELF->code);
    Py_VISIT(SELF->annotations);
    Py_VISIT(SELF->dict);
    return 0;
}

/* Each field becomes NULL before its reference is dropped, so code run by that release finds NULL
   and no dying object. The type is not dropped here, as fn_dealloc still needs it. */
static int fn_clear(PyObject *self)
{
    Py_CLEAR(SELF->name);
    Py_CLEAR(SELF->qualname);
    Py_CLEAR(SELF->module);
    Py_CLEAR(SELF->doc);
    Py_CLEAR(SELF->globals);
    Py_CLEAR(SELF->code);
    Py_CLEAR(SELF->annotations);
    Py_CLEAR(SELF->dict);
    return 0;
}

/* Untracking comes first so that the collector never meets a half-cleared object. The type is read
   before the memory is freed and released last, since its free function is still needed and the
   instance holds a reference to it. */
static void fn_dealloc(PyObject *self)
{
    PyTypeObject *type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    fn_clear(self);
    freefunc free_fn = (freefunc)PyType_GetSlot(type, Py_tp_free);
    free_fn(self);
    Py_DECREF(type);
}

/* Without this the type would inherit object's constructor and Python code could make a function
   with no record, on which fn_call would read through NULL. vx_function_new calls the allocator
   directly and so does not pass through here. */
static PyObject *fn_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    (void)args;
    (void)kwargs;
    PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", "voxlink.function");
    (void)type;
    return NULL;
}

/* Hands the tuple and dict on untouched. For a method call the instance is already the first item
   of the tuple; kwargs may be NULL. */
VX_HOT static PyObject *fn_call(PyObject *self, PyObject *args, PyObject *kwargs)
{
    return SELF->record->impl(args, kwargs);
}

/* Reading through the class arrives with no obj and gives the function itself; reading through an
   instance gives a new bound method. */
static PyObject *fn_descr_get(PyObject *self, PyObject *obj, PyObject *type)
{
    (void)type;
    if (!obj || obj == Py_None) {
        Py_INCREF(self);
        return self;
    }
    return PyObject_CallFunctionObjArgs(vx.method_type, self, obj, NULL);
}

static PyObject *fn_repr(PyObject *self)
{
    return PyUnicode_FromFormat("<function %U at %p>", SELF->qualname, self);
}

static PyObject *fn_reduce(PyObject *self, PyObject *unused)
{
    (void)unused;
    /* Pickled and copied by reference to its qualified name. */
    Py_INCREF(SELF->qualname);
    return SELF->qualname;
}

/* Always returns a new reference, with None for a field that was deleted or cleared. */
static PyObject *get_or_none(PyObject *value)
{
    if (!value)
        value = Py_None;
    Py_INCREF(value);
    return value;
}

static PyObject *get_name(PyObject *self, void *c) { (void)c; return get_or_none(SELF->name); }
static PyObject *get_qualname(PyObject *self, void *c) { (void)c; return get_or_none(SELF->qualname); }
static PyObject *get_module(PyObject *self, void *c) { (void)c; return get_or_none(SELF->module); }
static PyObject *get_doc(PyObject *self, void *c) { (void)c; return get_or_none(SELF->doc); }
static PyObject *get_globals(PyObject *self, void *c) { (void)c; return get_or_none(SELF->globals); }
static PyObject *get_code(PyObject *self, void *c) { (void)c; return get_or_none(SELF->code); }
static PyObject *get_none(PyObject *self, void *c) { (void)self; (void)c; Py_RETURN_NONE; }

/* The dict is made at the first read and kept, so entries a caller adds are still there at the
   next read. */
static PyObject *get_annotations(PyObject *self, void *c)
{
    (void)c;
    if (!SELF->annotations) {
        SELF->annotations = PyDict_New();
        if (!SELF->annotations)
            return NULL;
    }
    Py_INCREF(SELF->annotations);
    return SELF->annotations;
}

/* Hands out the live dict that fn_getattro consults, so an entry written into it shows up as an
   attribute. */
static PyObject *get_dict(PyObject *self, void *c)
{
    (void)c;
    if (!SELF->dict) {
        SELF->dict = PyDict_New();
        if (!SELF->dict)
            return NULL;
    }
    Py_INCREF(SELF->dict);
    return SELF->dict;
}

/* A NULL value is a request to delete, refused with the same message. The new reference is taken
   before the old one goes, which keeps assigning the current value harmless. */
static int set_text(PyObject **field, PyObject *value, const char *what)
{
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    Py_INCREF(value);
    VX_REPLACE(*field, value);
    return 0;
}

/* Deletion stores NULL, which get_module and get_doc then show as None. */
static int set_any(PyObject **field, PyObject *value)
{
    Py_XINCREF(value);
    VX_REPLACE(*field, value);
    return 0;
}

static int set_name(PyObject *self, PyObject *v, void *c) { (void)c; return set_text(&SELF->name, v, "__name__"); }
static int set_qualname(PyObject *self, PyObject *v, void *c) { (void)c; return set_text(&SELF->qualname, v, "__qualname__"); }
static int set_module(PyObject *self, PyObject *v, void *c) { (void)c; return set_any(&SELF->module, v); }
static int set_doc(PyObject *self, PyObject *v, void *c) { (void)c; return set_any(&SELF->doc, v); }

/* None and deletion both store NULL, so the next read starts with a fresh empty dict. */
static int set_annotations(PyObject *self, PyObject *v, void *c)
{
    (void)c;
    if (v == Py_None)
        v = NULL;
    if (v && !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    return set_any(&SELF->annotations, v);
}

/* Deletion is refused here, unlike for annotations. */
static int set_dict(PyObject *self, PyObject *v, void *c)
{
    (void)c;
    if (!v || !PyDict_Check(v)) {
        PyErr_SetString(PyExc_TypeError, "__dict__ must be set to a dictionary");
        return -1;
    }
    return set_any(&SELF->dict, v);
}

/* A row without a setter is read-only. is_getset_name walks this same table up to the NULL row, so
   a new row is also kept out of the instance dict without further change. */
static PyGetSetDef fn_getset[] = {
    {"__name__", get_name, set_name, NULL, NULL},
    {"__qualname__", get_qualname, set_qualname, NULL, NULL},
    {"__doc__", get_doc, set_doc, NULL, NULL},
    {"__annotations__", get_annotations, set_annotations, NULL, NULL},
    {"__dict__", get_dict, set_dict, NULL, NULL},
    {"__code__", get_code, NULL, NULL, NULL},
    {"__globals__", get_globals, NULL, NULL, NULL},
    {"__closure__", get_none, NULL, NULL, NULL},
    {"__defaults__", get_none, NULL, NULL, NULL},
    {"__kwdefaults__", get_none, NULL, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

static int is_getset_name(PyObject *name)
{
    for (const PyGetSetDef *g = fn_getset; g->name; g++)
        if (PyUnicode_CompareWithASCIIString(name, g->name) == 0)
            return 1;
    return 0;
}

/* The stable interface of 3.8 cannot give a heap type an instance dict, so
 * the object keeps its own and these two consult it. */
static PyObject *fn_getattro(PyObject *self, PyObject *name)
{
    /* The type's own __module__ (from its dotted name) would hide the object's. */
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__module__") == 0)
        return get_module(self, NULL);
    /* The type is searched before the object's own dict. A value stored under a name the type
       already has, such as __reduce__, therefore goes into the dict but is not what a read
       returns. */
    PyObject *value = PyObject_GenericGetAttr(self, name);
    /* Only a plain miss goes on to the dict; any other exception is passed up as it is. */
    if (value || !SELF->dict || !PyErr_ExceptionMatches(PyExc_AttributeError))
        return value;
    value = PyDict_GetItemWithError(SELF->dict, name);
    if (value) {
        PyErr_Clear();
        Py_INCREF(value);
        return value;
    }
    return NULL; /* the AttributeError, or the dict's own error */
}

/* A NULL value means deletion throughout. Names the type manages go to the generic setter, and all
   others live in the object's dict. */
static int fn_setattro(PyObject *self, PyObject *name, PyObject *value)
{
    if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "__module__") == 0)
        return set_module(self, value, NULL);
    /* The string test stands first because the name comparisons need a str; the generic setter
       raises the error for anything else. */
    if (!PyUnicode_Check(name) || is_getset_name(name) ||
        PyUnicode_CompareWithASCIIString(name, "__class__") == 0)
        return PyObject_GenericSetAttr(self, name, value);
    /* Made even for a deletion, so that removing an unknown name takes the KeyError path below. */
    if (!SELF->dict && !(SELF->dict = PyDict_New()))
        return -1;
    if (value)
        return PyDict_SetItem(SELF->dict, name, value);
    if (PyDict_DelItem(SELF->dict, name) < 0) {
        /* Callers of delattr expect an AttributeError, so the dict's KeyError is swapped for one
           that carries the name. */
        if (PyErr_ExceptionMatches(PyExc_KeyError)) {
            PyErr_Clear();
            PyErr_SetObject(PyExc_AttributeError, name);
        }
        return -1;
    }
    return 0;
}

static PyMethodDef fn_methods[] = {
    {"__reduce__", fn_reduce, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot fn_slots[] = {
    {Py_tp_dealloc, (void *)fn_dealloc},
    {Py_tp_traverse, (void *)fn_traverse},
    {Py_tp_clear, (void *)fn_clear},
    {Py_tp_new, (void *)fn_new},
    {Py_tp_call, (void *)fn_call},
    {Py_tp_descr_get, (void *)fn_descr_get},
    {Py_tp_repr, (void *)fn_repr},
    {Py_tp_getattro, (void *)fn_getattro},
    {Py_tp_setattro, (void *)fn_setattro},
    {Py_tp_getset, (void *)fn_getset},
    {Py_tp_methods, (void *)fn_methods},
    {0, NULL},
};

/* Tells the runtime (3.8 on; the bit is fixed) that calling the object with
 * the instance put in front equals calling the bound method, so that
 * obj.method(...) need not make a bound method first. */
#ifndef Py_TPFLAGS_METHOD_DESCRIPTOR
#define Py_TPFLAGS_METHOD_DESCRIPTOR (1UL << 17)
#endif

/* Without the base-type flag Python code cannot subclass this. The method-descriptor flag holds
   because fn_call takes the instance as first argument, just as the bound method from fn_descr_get
   passes it. */
static PyType_Spec fn_spec = {
    "voxlink.function",
    sizeof(vx_function),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_METHOD_DESCRIPTOR,
    fn_slots,
};

/* Takes types.MethodType, then the function type, made once per process. */
int vx_take_function_type(void)
{
    PyObject *types = PyImport_ImportModule("types");
    if (!types)
        return -1;
    PyObject *method_type = PyObject_GetAttrString(types, "MethodType");
    Py_DECREF(types);
    if (!method_type)
        return -1;
    VX_REPLACE(vx.method_type, method_type);
    /* A repeated call refreshes MethodType but keeps the function type, so functions made earlier
       and later share one type. */
    if (!vx.function_type) {
        PyObject *bases = PyTuple_Pack(1, (PyObject *)&PyBaseObject_Type);
        if (!bases)
            return -1;
        vx.function_type = PyType_FromSpecWithBases(&fn_spec, bases);
        Py_DECREF(bases);
        if (!vx.function_type)
            return -1;
    }
    return 0;
}

/* The allocator returns zeroed memory that the collector already tracks. Fields not yet set are
   thus NULL, which traversal skips, and a failure halfway can simply drop the object. qualname,
   module_name, globals and code are borrowed and must not be NULL. */
PyObject *vx_function_new(const vx_method_record *record, PyObject *qualname, PyObject *module_name,
                          PyObject *globals, PyObject *code)
{
    PyTypeObject *type = (PyTypeObject *)vx.function_type;
    allocfunc alloc = (allocfunc)PyType_GetSlot(type, Py_tp_alloc);
    PyObject *self = alloc(type, 0);
    if (!self)
        return NULL;
    SELF->record = record;
    SELF->name = PyUnicode_FromString(record->name);
    /* The comma expression counts None and then yields it, so both branches give a reference the
       object owns. */
    SELF->doc = record->doc ? PyUnicode_FromString(record->doc) : (Py_INCREF(Py_None), Py_None);
    if (!SELF->name || !SELF->doc) {
        Py_DECREF(self);
        return NULL;
    }
    Py_INCREF(qualname);
    SELF->qualname = qualname;
    Py_INCREF(module_name);
    SELF->module = module_name;
    Py_INCREF(globals);
    SELF->globals = globals;
    Py_INCREF(code);
    SELF->code = code;
    return self;
}

/* The function takes over the dict as it is; no copy is made. */
int vx_function_set_annotations(PyObject *self, PyObject *annotations)
{
    /* The caller's reference moves into the field and must not be released by the caller
       afterwards. */
    VX_REPLACE(SELF->annotations, annotations);
    return 0;
}
