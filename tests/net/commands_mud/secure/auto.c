/* Inherited by every object of the commands mudlib (nothing to share). */
