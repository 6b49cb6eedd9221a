/*
 * Takes the lexer through nested conditionals; without A_H the condition is 0, so the bare #elif
 * is reached.
 */
#if defined(A_H) && (1 << 3) > 2 ? 1 : 0
yes
#elif
#else
no
#endif
#ifdef X
#else
#endif
