# 1 "small_spec"
mixed abs(float|int);
float itof(int);
	string sprintf(string, ...);
void enable_commands(void);
object environment(object default: F_THIS_OBJECT);
int write_file(string, string);
int rename(string, string);
mixed call_other(mapping|object|string|int|object *, string, ...);
string calling_function(int default: F_CONST0);
int member_array(mixed, int|mixed *);

mixed add F_ADD(mixed, mixed);
unknown *m_values(void|int|mapping, void|mixed *);
int \-(int);
