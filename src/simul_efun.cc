// The simul_efun object.  Until the compiler exists nothing can be
// compiled, so there is no simul_efun object yet.
#include "simul_efun.h"

object *simul_efun_ob;

void get_simul_efun() {}
