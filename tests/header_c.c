/* Compiled as C: the public header must be valid C, and a C host links the
 * shared library through it. */
#include "zavok.h"

#include <stdio.h>

int main(void) {
  double chain[5] = {3.0, 1.0, 4.0, 1.5, 9.0};
  int32_t n = 5;
  double tail = 1.0;
  double lower[2], upper[2];
  HPD(&n, &tail, chain, lower, upper);
  /* The sorted chain starts with its minimum. */
  if (chain[0] != 1.0 || lower[1] != chain[2]) {
    fprintf(stderr, "unexpected HPD result\n");
    return 1;
  }
  return 0;
}
