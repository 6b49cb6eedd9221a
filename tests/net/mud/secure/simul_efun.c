/* The network test mudlib simulates no built-ins. */
