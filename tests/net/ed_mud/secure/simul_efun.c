/* The editor test mudlib simulates no built-ins. */
