// Snoop logging: the list of users whose input and output are written to
// per-user log files.
#ifndef SUPER_SNOOP_H
#define SUPER_SNOOP_H

// Loads the list of snooped names (at start-up, from the main loop).
void read_snoop_file();

#endif
