/* Runs two programs alternately, RUNS times each, and reports for each the
 * median time from exec to its "[bench] first command answered" line and
 * the median peak resident memory of its largest process and of all its
 * processes together. The measurer adopts the program's orphaned helper
 * processes (child subreaper) so that the web processes are counted too.
 * Usage: bench_startup_measure RUNS LABEL_A PROGRAM_A [ARG] -- LABEL_B PROGRAM_B [ARG] */

#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define MAX_RUNS 50
#define READY_LINE "[bench] first command answered"
#define RUN_TIMEOUT_MS 30000

struct sample {
  double ready_ms;
  double largest_mib;
  double total_mib;
};

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

/* Waits for every descendant, bounded; sums and maxes their own peaks. */
static void reap_all(pid_t leader, double deadline, struct sample *s) {
  for (;;) {
    int status;
    struct rusage usage;
    pid_t pid = wait4(-1, &status, WNOHANG, &usage);
    if (pid > 0) {
      double mib = usage.ru_maxrss / 1024.0;
      if (mib > s->largest_mib) s->largest_mib = mib;
      s->total_mib += mib;
      continue;
    }
    if (pid < 0 && errno == ECHILD) return;
    if (now_ms() > deadline) {
      kill(leader, SIGKILL);
      killpg(leader, SIGKILL);
      deadline = now_ms() + 2000;
    }
    usleep(5000);
  }
}

static int run_once(char **argv, struct sample *s) {
  int out[2];
  if (pipe(out) != 0) return -1;
  memset(s, 0, sizeof *s);
  double start = now_ms();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execvp(argv[0], argv);
    _exit(127);
  }
  close(out[1]);
  char buf[4096];
  size_t used = 0;
  double deadline = start + RUN_TIMEOUT_MS;
  s->ready_ms = -1;
  while (s->ready_ms < 0 && now_ms() < deadline) {
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(out[0], buf + used, sizeof buf - 1 - used);
    if (n <= 0) break;
    used += (size_t)n;
    buf[used] = '\0';
    if (strstr(buf, READY_LINE) != NULL) s->ready_ms = now_ms() - start;
    if (used > sizeof buf / 2) { /* keep the tail only */
      memmove(buf, buf + used - 64, 64);
      used = 64;
    }
  }
  close(out[0]);
  reap_all(pid, deadline, s);
  return s->ready_ms < 0 ? -1 : 0;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

static double median(double *v, int n) {
  qsort(v, (size_t)n, sizeof *v, by_value);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct program {
  const char *label;
  char **argv;
  struct sample samples[MAX_RUNS];
  int count;
};

static void report(struct program *p, double *ready, double *largest, double *total) {
  double r[MAX_RUNS], l[MAX_RUNS], t[MAX_RUNS];
  for (int i = 0; i < p->count; i++) {
    r[i] = p->samples[i].ready_ms;
    l[i] = p->samples[i].largest_mib;
    t[i] = p->samples[i].total_mib;
  }
  *ready = median(r, p->count);
  *largest = median(l, p->count);
  *total = median(t, p->count);
  printf("%-16s runs %2d  first answer %8.1f ms  largest process %7.1f MiB  all processes %7.1f MiB\n", p->label,
         p->count, *ready, *largest, *total);
}

int main(int argc, char **argv) {
  if (argc < 6) {
    fputs("usage: bench_startup_measure RUNS LABEL_A PROGRAM_A [ARG...] -- LABEL_B PROGRAM_B [ARG...]\n", stderr);
    return 2;
  }
  int runs = atoi(argv[1]);
  if (runs < 1 || runs > MAX_RUNS) runs = 5;
  int split = 0;
  for (int i = 3; i < argc; i++)
    if (strcmp(argv[i], "--") == 0) split = i;
  if (split == 0 || split + 2 >= argc) {
    fputs("missing -- between the two programs\n", stderr);
    return 2;
  }
  argv[split] = NULL;
  struct program progs[2];
  memset(progs, 0, sizeof progs);
  progs[0].label = argv[2];
  progs[0].argv = &argv[3];
  progs[1].label = argv[split + 1];
  progs[1].argv = &argv[split + 2];
  /* Orphaned web and network processes become ours, so their peaks count. */
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  for (int i = 0; i < runs; i++) {
    for (int k = 0; k < 2; k++) {
      struct sample s;
      if (run_once(progs[k].argv, &s) != 0) {
        fprintf(stderr, "%s: run %d gave no answer line\n", progs[k].label, i + 1);
        continue;
      }
      progs[k].samples[progs[k].count++] = s;
    }
  }
  if (progs[0].count == 0 || progs[1].count == 0) return 1;
  double ra, la, ta, rb, lb, tb;
  report(&progs[0], &ra, &la, &ta);
  report(&progs[1], &rb, &lb, &tb);
  printf("ratio %s / %s: first answer %.2f, largest process %.2f, all processes %.2f\n", progs[0].label,
         progs[1].label, ra / rb, la / lb, ta / tb);
  return 0;
}
