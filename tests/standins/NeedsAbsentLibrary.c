/* A library that the loader cannot open because a library it needs is not
 * there: linked against StandinAbsent.c's library, which the tests never put
 * on the search path. */

void standinAbsent(void);

void standinNeedsAbsent(void) { standinAbsent(); }
