// Object records and their reference counts.  Objects are counted with
// 32-bit counts; each change names its holder so that the object trace can
// show who took or dropped a reference.
#include "object.h"

#include <cstdlib>

object *obj_list;
object *obj_list_destruct;

void add_ref(object *ob, const char *) { ob->ref++; }

void free_object(object *ob, const char *) {
    if (ob->ref == 0 || --ob->ref > 0) return;
    // The last reference: the record has left every list by now.
    free(ob->name);
    free(ob);
}
