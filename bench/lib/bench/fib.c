/* Computes fib(33) by plain double recursion with no memory of earlier results, giving 3524578. */
int
fib(int n)
{
    return n < 2 ? n : fib(n - 1) + fib(n - 2);
}

int
run()
{
    return fib(33);
}
