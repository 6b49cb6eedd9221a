/*
 * Variables that come before std/object's in an inheriting object.
 */

int pad_one, pad_two, pad_three;
