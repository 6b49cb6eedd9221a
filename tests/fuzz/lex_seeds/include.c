/*
 * Mixes quoted and angle-bracket includes, then a mapping literal lexed after they end.
 */
#include "a.h"
#include <b.h>
#include <c.h>
#include "room/r.h"
mixed m = ([ "a": 1 ]);
