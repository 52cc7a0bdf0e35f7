/* The translation service's settings, read from the environment at each
 * construction. Nothing is built in. A value of the wrong form is refused
 * with a ValueError that names the variable and never shows the value. */
#include "settings.h"

static int is_lower_alnum(Py_UCS4 c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

static int is_token(PyObject *value, Py_ssize_t length)
{
    if (PyUnicode_GetLength(value) != length)
        return 0;
    for (Py_ssize_t i = 0; i < length; i++)
        if (!is_lower_alnum(PyUnicode_ReadChar(value, i)))
            return 0;
    return 1;
}

/* The unreserved characters of a host name. */
static int is_host_char(Py_UCS4 c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == '~';
}

static int is_ipv6_char(Py_UCS4 c)
{
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

/* https://host[:port]/nlu/api/translate[#fragment]: no query. User
 * information is refused too: the HTTP library would put it in the text of
 * its HTTP errors, which are logged. An empty port means the default one,
 * else it is 1 to 65535; a fragment is never sent. */
static int is_service_url(PyObject *value)
{
    static const char scheme[] = "https://";
    static const char path[] = "/nlu/api/translate";
    Py_ssize_t n = PyUnicode_GetLength(value), i = 0;
    for (; scheme[i]; i++) {
        if (i >= n)
            return 0;
        Py_UCS4 c = PyUnicode_ReadChar(value, i);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        if (c != (Py_UCS4)scheme[i])
            return 0;
    }
    Py_ssize_t host_start = i;
    if (i < n && PyUnicode_ReadChar(value, i) == '[') {
        for (i++; i < n && is_ipv6_char(PyUnicode_ReadChar(value, i)); i++)
            ;
        if (i >= n || PyUnicode_ReadChar(value, i) != ']' || i == host_start + 1)
            return 0;
        i++;
    } else {
        for (; i < n && is_host_char(PyUnicode_ReadChar(value, i)); i++)
            ;
        if (i == host_start)
            return 0;
    }
    if (i < n && PyUnicode_ReadChar(value, i) == ':') {
        Py_ssize_t digits = 0;
        long port = 0;
        for (i++; i < n && PyUnicode_ReadChar(value, i) >= '0' && PyUnicode_ReadChar(value, i) <= '9'; i++)
            if (++digits <= 5)
                port = port * 10 + (long)(PyUnicode_ReadChar(value, i) - '0');
        /* A port the HTTP library could not dial would fail only at the
         * first request. */
        if (!(digits == 0 || (digits <= 5 && port >= 1 && port <= 65535)))
            return 0;
    }
    Py_ssize_t k = 0;
    for (; path[k]; k++, i++)
        if (i >= n || PyUnicode_ReadChar(value, i) != (Py_UCS4)path[k])
            return 0;
    if (i < n && PyUnicode_ReadChar(value, i) == '#')
        for (i++; i < n; i++)
            if (!(PyUnicode_ReadChar(value, i) > ' ' && PyUnicode_ReadChar(value, i) != 0x7F))
                return 0;
    return i == n;
}

static PyObject *environment(void)
{
    PyObject *os = PyImport_GetModule(VX_ID(os));
    if (!os) {
        if (PyErr_Occurred())
            return NULL;
        os = PyImport_ImportModule("os");
        if (!os)
            return NULL;
    }
    PyObject *environ = PyObject_GetAttr(os, VX_ID(environ));
    Py_DECREF(os);
    return environ;
}

PyObject *vx_read_setting(vx_setting which)
{
    PyObject *variable, *form;
    switch (which) {
    case VX_SETTING_KEY_ID:
        variable = VX_T(ENV_KEY_ID);
        form = VX_T(KEY_ID_FORM);
        break;
    case VX_SETTING_KEY_SECRET:
        variable = VX_T(ENV_KEY_SECRET);
        form = VX_T(KEY_SECRET_FORM);
        break;
    default:
        variable = VX_T(ENV_API_URL);
        form = VX_T(API_URL_FORM);
        break;
    }
    PyObject *environ = environment();
    if (!environ)
        return NULL;
    PyObject *get = PyObject_GetAttr(environ, VX_ID(get));
    Py_DECREF(environ);
    if (!get)
        return NULL;
    PyObject *value = PyObject_CallFunctionObjArgs(get, variable, NULL);
    Py_DECREF(get);
    if (!value)
        return NULL;
    if (value == Py_None) {
        Py_DECREF(value);
        PyErr_Format(PyExc_ValueError, "%U%U", VX_T(SETTING_MISSING), variable);
        return NULL;
    }
    int ok = PyUnicode_Check(value);
    if (ok) {
        switch (which) {
        case VX_SETTING_KEY_ID:
            ok = is_token(value, 12);
            break;
        case VX_SETTING_KEY_SECRET:
            ok = is_token(value, 32);
            break;
        default:
            ok = is_service_url(value);
            break;
        }
    }
    if (!ok) {
        Py_DECREF(value);
        PyErr_Format(PyExc_ValueError, "%U%U%U", VX_T(SETTING_INVALID), variable, form);
        return NULL;
    }
    return value;
}
