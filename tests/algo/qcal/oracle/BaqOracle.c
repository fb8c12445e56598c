/* BaqOracle.c: the peer oracle of the BAQ test. Reads lines of
 * "reference<TAB>read<TAB>qualities" (qualities as comma-separated numbers) from standard
 * input and writes, per line, htslib's probaln_glocal result for them with gap
 * open 1e-4, gap extension 0.1 and band width 7: one "state:quality" pair per
 * read base, separated by spaces. Built against libhts for this test only. */
#include <htslib/hts.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint8_t code(char c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return 4;
  }
}

int main(void) {
  static char line[1 << 20];
  probaln_par_t par = {1e-4f, 0.1f, 7};
  while (fgets(line, sizeof line, stdin)) {
    char* ref = strtok(line, "\t\n");
    char* query = strtok(NULL, "\t\n");
    char* quals = strtok(NULL, "\t\n");
    if (!ref || !query || !quals) return 1;
    int lr = (int)strlen(ref), lq = (int)strlen(query);
    uint8_t* r = malloc(lr);
    uint8_t* q = malloc(lq);
    uint8_t* iq = malloc(lq);
    int* state = malloc(sizeof(int) * lq);
    uint8_t* out = malloc(lq);
    for (int i = 0; i < lr; ++i) r[i] = code(ref[i]);
    char* next = quals;
    for (int i = 0; i < lq; ++i) {
      q[i] = code(query[i]);
      iq[i] = (uint8_t)strtol(next, &next, 10);
      if (*next == ',') ++next;
    }
    probaln_glocal(r, lr, q, lq, iq, &par, state, out);
    for (int i = 0; i < lq; ++i) printf(i ? " %d:%d" : "%d:%d", state[i], out[i]);
    printf("\n");
    free(r), free(q), free(iq), free(state), free(out);
  }
  return 0;
}
