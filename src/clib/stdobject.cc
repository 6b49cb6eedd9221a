// The standard-object module ("std/object.c"): properties whose stored
// values may be function values or value-by-function-call strings,
// evaluated when they are read.
//
// Module variables, in this order: obj_previous (the object a value is
// evaluated for), obj_props (the property mapping), obj_no_change
// (non-zero forbids changes).  They are reached through cfun_variable
// every time, since LPC code run by an evaluation may reallocate nothing
// but may destruct the object.
#include <cstring>
#include <string>

#include "clib/clib.h"
#include "interpret_call.h"
#include "mapping.h"
#include "mstring.h"
#include "object.h"
#include "simulate.h"
#include "sprintf.h"

namespace {

var_info obj_previous_info{"obj_previous", 0};
var_info obj_props_info{"obj_props", 0};
var_info obj_no_change_info{"obj_no_change", 0};

svalue *obj_previous() { return cfun_variable(obj_previous_info.num); }
svalue *obj_props() { return cfun_variable(obj_props_info.num); }
svalue *obj_no_change() { return cfun_variable(obj_no_change_info.num); }

// Sets obj_previous, unless the object is gone (its variables with it).
void set_obj_previous(object *who) {
    if (object_destructed(current_object)) return;
    svalue v = make_int(0);
    if (who != nullptr && !object_destructed(who)) {
        add_ref(who, "obj_previous");
        v = make_object_value(who);
    }
    svalue *slot = obj_previous();
    free_svalue(slot);
    *slot = v;
}

// The value of a call text, made on behalf of vbfc_object, or the string
// on top of the stack itself when the call gives nothing.  Leaves a new
// slot above that string.
void push_call_text_value(const char *text, size_t len) {
    std::string call(text, len);
    svalue *result = process_value(call.c_str(), 1);
    if (result->type == T_INTEGER && result->u.number == 0)
        push_svalue(sp);
    else
        push_svalue(result);
}

// Evaluates the string or function value on top of the stack and
// replaces it by the result.
void evaluate_top() {
    if (sp->type == T_FUNCTION) {
        call_var(0, sp->u.func);
        svalue result = *sp--;
        free_svalue(sp);
        *sp = result;
        return;
    }
    const char *s = sp->u.string;
    if (s[0] == '@' && s[1] == '@') {
        const char *call = s + 2;
        const char *close = strstr(call, "@@");
        if (close == nullptr || close[2] == '\0') {
            size_t len = close ? static_cast<size_t>(close - call) : strlen(call);
            push_call_text_value(call, len);
            svalue result = *sp--;
            free_svalue(sp);
            *sp = result;
            return;
        }
    }
    // Any other string: its embedded calls are replaced, when there are
    // any that give strings.
    if (char *text = process_string(s, 1)) {
        free_svalue(sp);
        *sp = make_string_value(text, STRING_MSTRING);
    }
}

bool evaluable(const svalue *v) { return v->type == T_STRING || v->type == T_FUNCTION; }

void object_check_call(svalue *fp) {
    if (!evaluable(&fp[0])) {
        push_svalue(&fp[0]);
        return;
    }
    set_obj_previous(fp[1].type == T_OBJECT ? fp[1].u.ob : nullptr);
    push_svalue(&fp[0]);
    evaluate_top();
    set_obj_previous(nullptr);
}

void object_query_prop(svalue *fp) {
    svalue *props = obj_props();
    if (props->type != T_MAPPING) {
        push_cfun_result(make_int(0));
        return;
    }
    svalue *v = get_map_lvalue(props->u.map, &fp[0], 0);
    if (!v) {
        push_svalue(&const0);
        return;
    }
    if (!evaluable(v)) {
        // A stored object that has been destructed is dropped for good.
        if (v->type == T_OBJECT && object_destructed(v->u.ob)) {
            free_svalue(v);
            *v = make_int(0);
        }
        push_svalue(v);
        return;
    }
    if (v->type == T_FUNCTION && !legal_closure(v->u.func)) {
        push_cfun_result(make_int(0));
        return;
    }
    push_svalue(v);  // the copy keeps the value alive while it runs
    set_obj_previous(previous_ob);
    evaluate_top();
    set_obj_previous(nullptr);
}

// add_prop and change_prop: stores the value unless changes are
// forbidden, and tells the environment.
void object_add_prop(svalue *fp) {
    svalue *props = obj_props();
    svalue *no_change = obj_no_change();
    bool frozen = !(no_change->type == T_INTEGER && no_change->u.number == 0);
    if (!frozen && props->type == T_MAPPING) {
        svalue *slot = get_map_lvalue(props->u.map, &fp[0], 1);
        assign_svalue(slot, &fp[1]);
        if (object *env = current_object->super) {
            push_svalue(&fp[0]);
            push_svalue(&fp[1]);
            push_svalue(&fp[1]);
            apply("notify_change_prop", env, 3, 0);
        }
    }
    push_cfun_result(make_int(0));
}

func_info check_call_info{"check_call", object_check_call};
func_info query_prop_info{"query_prop", object_query_prop};
func_info add_prop_info{"add_prop", object_add_prop};
func_info change_prop_info{"change_prop", object_add_prop};
func_info *funcs[] = {&check_call_info, &query_prop_info, &add_prop_info, &change_prop_info, nullptr};
var_info *vars[] = {&obj_previous_info, &obj_props_info, &obj_no_change_info, nullptr};

}  // namespace

interface stdobject_interface{"std/object.c", vars, funcs};
