/*
 * English helpers of the test mudlib, native routines.
 */

string article(mixed word) = "article";
string plural_word(mixed word) = "plural_word";
