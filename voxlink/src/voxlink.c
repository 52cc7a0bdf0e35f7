/* voxlink: natural-language robot commands, signed and sent to the cloud
 * translation service. This file holds the module definition and its loading:
 * PyInit_voxlink, the create step and the exec step with its fixed order. */
#include "state.h"

/* The stable interface the module is built against; a test build may claim a
 * newer one to exercise the version warning on the runtimes at hand. */
#ifndef VX_BUILT_MAJOR
#define VX_BUILT_MAJOR 3
#endif
#ifndef VX_BUILT_MINOR
#define VX_BUILT_MINOR 8
#endif

/* An interp_id of -1 means that no interpreter has claimed the module yet; module_create writes
   the first id it reads here. */
vx_state vx = {.interp_id = -1};

/* Leaves the interpreter's id in *id and returns 0, or returns -1 with an exception pending.
   get_current may give the bare id or a tuple whose first item is the id, so both shapes are
   reduced to one item, which PyNumber_Index then turns into an int. */
static int read_interpreter_id(long long *id)
{
    PyObject *m = PyImport_ImportModule("_interpreters");
    if (!m) {
        PyErr_Clear();
        m = PyImport_ImportModule("_xxsubinterpreters");
    }
    PyObject *current = NULL, *item = NULL;
    if (m) {
        PyObject *get_current = PyObject_GetAttrString(m, "get_current");
        Py_DECREF(m);
        if (get_current) {
            current = PyObject_CallObject(get_current, NULL);
            Py_DECREF(get_current);
        }
    }
    if (current) {
        if (PyTuple_Check(current)) {
            item = PyTuple_GetItem(current, 0);
            /* PyTuple_GetItem lends its reference, so the item needs one of its own before the
               tuple is released below. */
            Py_XINCREF(item);
        } else {
            item = current;
            Py_INCREF(item);
        }
        Py_DECREF(current);
    }
    if (!item) {
        PySys_WriteStderr("voxlink: cannot read the id of the current interpreter\n");
        return -1;
    }
    PyObject *index = PyNumber_Index(item);
    Py_DECREF(item);
    if (!index)
        return -1;
    *id = PyLong_AsLongLong(index);
    Py_DECREF(index);
    /* -1 is also a possible converted value, so only a pending exception marks it as a failure. */
    if (*id == -1 && PyErr_Occurred())
        return -1;
    return 0;
}

/* Copies one attribute of the import-time ModuleSpec object into the module's dict; a missing one is skipped. */
static int copy_spec_attr(PyObject *spec, const char *from, PyObject *dict, const char *to, int skip_none)
{
    PyObject *value = PyObject_GetAttrString(spec, from);
    if (!value) {
        /* Only AttributeError counts as a missing attribute; any other exception fails the
           creation of the module. */
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return -1;
        PyErr_Clear();
        return 0;
    }
    int rc = 0;
    /* With skip_none a None is not copied. It is set for __path__, whose mere presence would make
       the import system treat a plain module as a package. */
    if (!(skip_none && value == Py_None))
        rc = PyDict_SetItemString(dict, to, value);
    Py_DECREF(value);
    return rc;
}

/* The create step. It settles which interpreter owns the process-wide vx before making anything,
   then returns a new reference to the loaded module or a fresh module filled from the spec. */
static PyObject *module_create(PyObject *spec, PyModuleDef *definition)
{
    (void)definition;
    long long id;
    if (read_interpreter_id(&id) < 0)
        return NULL;
    /* The first load claims the process for its interpreter, and a failure further down doesn't
       withdraw the claim. vx holds Python objects in one static struct, which two interpreters
       must not share. */
    if (vx.interp_id == -1) {
        vx.interp_id = id;
    } else if (vx.interp_id != id) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return NULL;
    }
    /* module_exec sets vx.module, so a repeated import gets the same object back, and the exec
       step then returns at once for it. */
    if (vx.module) {
        Py_INCREF(vx.module);
        return vx.module;
    }
    PyObject *name = PyObject_GetAttrString(spec, "name");
    if (!name)
        return NULL;
    PyObject *module = PyModule_NewObject(name);
    Py_DECREF(name);
    if (!module)
        return NULL;
    PyObject *dict = PyModule_GetDict(module);
    if (!dict || copy_spec_attr(spec, "loader", dict, "__loader__", 0) < 0 ||
        copy_spec_attr(spec, "origin", dict, "__file__", 0) < 0 ||
        copy_spec_attr(spec, "parent", dict, "__package__", 0) < 0 ||
        copy_spec_attr(spec, "submodule_search_locations", dict, "__path__", 1) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}

/* Packs the leading numbers of the version text one per byte, highest first: "3.11.4 (main" gives
   0x030B0400, as parsing stops at the space. The result is kept in vx, where 0 means not yet
   parsed. */
static int version_check(void)
{
    if (vx.runtime_version == 0) {
        const char *s = Py_GetVersion();
        unsigned long version = 0;
        for (int part = 0; part < 4; part++) {
            unsigned long number = 0;
            int digits = 0;
            while (*s >= '0' && *s <= '9') {
                number = number * 10 + (unsigned long)(*s - '0');
                s++;
                digits++;
            }
            if (!digits)
                break;
            version |= (number & 0xFF) << (24 - 8 * part);
            if (*s != '.')
                break;
            s++;
        }
        vx.runtime_version = version;
    }
    unsigned long major = (vx.runtime_version >> 24) & 0xFF;
    unsigned long minor = (vx.runtime_version >> 16) & 0xFF;
    /* Only a runtime older than the built version warns: with the defaults 3.7 does, while 3.8 and
       3.11 pass. */
    if (major < VX_BUILT_MAJOR || (major == VX_BUILT_MAJOR && minor < VX_BUILT_MINOR)) {
        char message[200];
        PyOS_snprintf(message, sizeof message,
                      "compile time Python version %d.%d of module '%.100s' %s runtime version %d.%d",
                      VX_BUILT_MAJOR, VX_BUILT_MINOR, "voxlink", "was newer than", (int)major, (int)minor);
        /* A NULL category means RuntimeWarning. The call fails when the warning filters turn
           warnings into errors, and the import then fails with it. */
        if (PyErr_WarnEx(NULL, message, 1) < 0)
            return -1;
    }
    return 0;
}

static int read_code_flags(void)
{
    PyObject *inspect = PyImport_ImportModule("inspect");
    if (!inspect)
        return -1;
    long values[2];
    const char *names[2] = {"CO_OPTIMIZED", "CO_NEWLOCALS"};
    for (int i = 0; i < 2; i++) {
        PyObject *v = PyObject_GetAttrString(inspect, names[i]);
        if (!v) {
            Py_DECREF(inspect);
            return -1;
        }
        values[i] = PyLong_AsLong(v);
        Py_DECREF(v);
        if (values[i] == -1 && PyErr_Occurred()) {
            Py_DECREF(inspect);
            return -1;
        }
    }
    Py_DECREF(inspect);
    /* Stored only once both flags have been read, so a failure leaves vx unchanged. */
    vx.co_optimized = values[0];
    vx.co_newlocals = values[1];
    return 0;
}

/* Imported as a member of a package, the module is also found as "voxlink". */
static int register_module(void)
{
    PyObject *modules = PyImport_GetModuleDict();
    if (!modules)
        return -1;
    /* NULL without a pending exception means the key is absent. An entry already under that name
       is kept, whichever module it holds. */
    PyObject *existing = PyDict_GetItemWithError(modules, VX_ID(voxlink));
    if (existing)
        return 0;
    if (PyErr_Occurred())
        return -1;
    return PyDict_SetItem(modules, VX_ID(voxlink), vx.module);
}

static int bind_test_dict(void)
{
    PyObject *d = PyDict_New();
    if (!d)
        return -1;
    int rc = PyDict_SetItem(vx.ns, VX_ID(__test__), d);
    Py_DECREF(d);
    return rc;
}

/* The exec step. Running it again on the loaded module does nothing, while a second module object
   is refused. */
static int module_exec(PyObject *module)
{
    if (vx.module) {
        if (vx.module == module)
            return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "Module 'voxlink' has already been imported. Re-initialisation is not supported.");
        return -1;
    }
    int line = 0; /* 0: the failing step adds no traceback entry */
    /* Set before the other steps because register_module already reads vx.module; the failure path
       takes it back. */
    Py_INCREF(module);
    vx.module = module;

    PyObject *dict = PyModule_GetDict(module);
    if (!dict)
        goto fail;
    /* PyModule_GetDict and PyImport_AddModule both lend their references, so each object gets its
       own before vx keeps it. */
    Py_INCREF(dict);
    VX_REPLACE(vx.ns, dict);
    PyObject *builtins = PyImport_AddModule("builtins");
    if (!builtins)
        goto fail;
    Py_INCREF(builtins);
    VX_REPLACE(vx.builtins, builtins);
    if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0)
        goto fail;
    if (version_check() < 0)
        goto fail;
    if (vx_make_empties() < 0 || init_constants(&vx) < 0)
        goto fail;

    /* From here on a failure adds a traceback entry. The import and class steps receive the
       address of line so that they can move it to the statement that failed. */
    line = 1;
    if (read_code_flags() < 0 || vx_take_function_type() < 0 || register_module() < 0 ||
        vx_make_records_and_tuples() < 0 || vx_make_code_objects() < 0)
        goto fail;
    if (vx_run_imports(&line) < 0)
        goto fail;
    if (vx_make_class(&line) < 0)
        goto fail;
    /* The calls above may have moved line, so it is set back for the last step. */
    line = 1;
    if (bind_test_dict() < 0)
        goto fail;
    return 0;

fail:
    if (line > 0)
        vx_add_traceback("init voxlink", line);
    /* Without this, a later attempt with a new module object would be refused as a
       re-initialisation. */
    Py_CLEAR(vx.module);
    return -1;
}

static PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, (void *)module_create},
    {Py_mod_exec, (void *)module_exec},
    {0, NULL},
};

/* The size of 0 asks for no per-module state, since the state lives in vx; a definition with slots
   can't have a negative size. */
static PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "voxlink",
    "\n"
    " voxlink: natural-language commands for the robot, signed and sent to the translation service.\n"
    " Class: NLUControl(controller_ip), execute(natural_language) -> (NLUGeneratedCode or None, status)\n"
    " Instruction: 自然语言控制机器人 / Natural Language Control for Robot\n",
    0,
    NULL,
    module_slots,
    NULL,
    NULL,
    NULL,
};

/* Returns the definition rather than a module: the import machinery then runs module_create and,
   after it, module_exec. */
PyMODINIT_FUNC PyInit_voxlink(void)
{
    return PyModuleDef_Init(&module_def);
}
