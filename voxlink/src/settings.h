/* Settings of the translation service (environment, read at each construction). */
#ifndef VOXLINK_SETTINGS_H
#define VOXLINK_SETTINGS_H

#include "state.h"

typedef enum { VX_SETTING_KEY_ID, VX_SETTING_KEY_SECRET, VX_SETTING_API_URL } vx_setting;

/* The setting's value, checked for its form; NULL with ValueError when it is
 * missing or malformed (the message names the variable, never the value). */
PyObject *vx_read_setting(vx_setting which);

#endif
