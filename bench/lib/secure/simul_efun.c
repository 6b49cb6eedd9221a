/* No simulated built-ins. */
