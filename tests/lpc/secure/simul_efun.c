/*
 * Simulated built-ins of the test mudlib (none yet).
 */
