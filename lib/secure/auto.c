/*
 * The auto object: inherited by every program.  Functions defined here are
 * available everywhere.
 */
