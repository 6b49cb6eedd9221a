/*
 * Simulated built-in functions for the bundled world.
 */
