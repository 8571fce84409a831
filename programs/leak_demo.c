/*
 * A small tracked program for the demonstration: builds a list of names
 * through the leak tracker's wrappers, releases all but two of them and the
 * list, and ends. leakreport, run afterwards in the same folder, lists the two
 * blocks that were never freed.
 */
#include <leak/leak.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  static const char *const words[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
  enum { kCount = sizeof words / sizeof words[0] };
  char **names = LEAK_CALLOC(kCount, sizeof *names);
  int i;

  if (!names) return 1;
  for (i = 0; i < kCount; ++i) names[i] = LEAK_STRDUP(words[i]);
  names = LEAK_REALLOC(names, 2 * kCount * sizeof *names);
  if (!names) return 1;

  for (i = 0; i < kCount; ++i) {
    if (i == 1 || i == 3) continue; /* "beta" and "delta" leak */
    LEAK_FREE(names[i]);
  }
  LEAK_FREE(names);
  puts("leak_demo: two of five names were never freed");
  /* Like every program: a lost standard output is a failure. */
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout) || fclose(stdout) != 0) {
    fprintf(stderr, "standard output: cannot write: %s\n",
            errno ? strerror(errno) : "write failed");
    return 1;
  }
  return 0;
}
