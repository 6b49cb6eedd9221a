// The simul_efun object: LPC functions callable like built-ins.
#ifndef SIMUL_EFUN_H
#define SIMUL_EFUN_H

struct object;
extern object *simul_efun_ob;

// Compiles "secure/simul_efun.c" and records its functions.
void get_simul_efun();

#endif
