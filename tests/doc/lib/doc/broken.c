/* Gives the compiler a syntax error, since `;` follows `+` where an operand must stand. */
int f() { return 1 +; }
