/* Keeps a running total that bump raises and returns. */
int counter;
int bump(int by) { return counter += by; }
