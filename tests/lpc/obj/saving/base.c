/* Inherited by holder: its variable is saved first. */
int base_var;
static int base_static;
