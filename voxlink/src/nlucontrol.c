/* The class NLUControl: code objects for introspection, the method objects
 * and the class itself. (Filled in with the class.) */
#include "state.h"

int vx_make_code_objects(void)
{
    return 0;
}

int vx_make_class(int *line)
{
    (void)line;
    return 0;
}
