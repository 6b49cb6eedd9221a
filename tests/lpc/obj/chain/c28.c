/* Link 28 of a chain of 44 files, each inheriting the next. */
inherit "obj/chain/c29";
