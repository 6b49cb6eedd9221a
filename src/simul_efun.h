// The simul_efun object: LPC functions callable like built-ins.
#ifndef SIMUL_EFUN_H
#define SIMUL_EFUN_H

struct object;
extern object *simul_efun_ob;

// Boot: compiles "secure/simul_efun.c" and, when it defines functions,
// makes the object "secure/simul_efun" of it (resident, not created).  A
// missing file ends the process with status 1; a file that does not
// compile leaves the driver without a simul_efun object.
void get_simul_efun();

#endif
