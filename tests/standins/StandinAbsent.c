/* The library that NeedsAbsentLibrary.c's library needs and never finds. */

void standinAbsent(void) {}
