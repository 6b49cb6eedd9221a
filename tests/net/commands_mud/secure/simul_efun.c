/* The commands mudlib has no simulated built-ins. */
