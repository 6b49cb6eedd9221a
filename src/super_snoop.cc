// Snoop logging.
//
// First version: the snoop list is not read yet; no user is logged.
#include "super_snoop.h"

// Thin version: leaves the list empty.
void read_snoop_file() {}
