/* Native simulated built-ins: sort for the sort workload. */

varargs mixed sort(mixed arr, mixed cmp) = "sort";
