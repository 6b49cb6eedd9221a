// Arrays: allocation, release and the algorithms behind the array
// operators and built-ins.  Every routine returning a vector returns a new
// reference owned by the caller; the arguments are borrowed.
#ifndef ARRAY_H
#define ARRAY_H

#include <cstdint>

#include "lint.h"

constexpr int MAX_ARRAY_SIZE = 30000;

// The one empty array; its reference is held by the system.
extern vector null_vector;
extern int num_arrays;
extern long total_array_size;

vector *allocate_array(int64_t n);
void free_vector(vector *v);
vector *add_array(vector *a, vector *b);
// Appends counted copies of the elements of `b` to `a`, which the caller
// holds by its only reference (which the result carries on); the record
// may move.  A full block grows to twice its size, so a run of appends
// takes amortised linear time.  Raises "Illegal array size.\n" past the
// limit, leaving `a` as it was.
vector *append_array(vector *a, vector *b);
vector *multiply_array(vector *v, int64_t factor);
vector *slice_array(vector *v, int64_t from, int64_t to);
vector *subtract_array(vector *a, vector *b);
vector *intersect_array(vector *a, vector *b);
vector *union_array(vector *a, vector *b);
char *implode_string(vector *v, const char *del);  // counted string
vector *explode_string(const char *str, const char *del);
vector *filter_arr(vector *v, closure *fun);
vector *map_array(vector *v, closure *fun);
vector *make_unique(vector *v, closure *fun, const svalue *skip);
vector *match_regexp(vector *v, const char *pattern);  // null: bad pattern
vector *all_inventory(object *ob);
vector *deep_inventory(object *ob, int take_top);
vector *users();

#endif
