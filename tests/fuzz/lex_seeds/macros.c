/* Drives macro expansion inside a function body, with and without arguments. */
#define F(a,b) ((a)+(b))
#define S "str"
int f(int x) {
  /* F becomes ((x)+(0x1f)), so x = 1 gives 32 before "str"[0] is added. */
  return F(x, 0x1f) + S[0];
}
