/* Runs two or more programs in turn (A B C A B C ...) and prints, for each,
 * the medians of: wall time from exec to the end, CPU time (user + system of
 * every process it waited for), peak resident memory of its largest process
 * and of all its processes together, and the time from exec to each named
 * line ("mark") it prints on standard output. Ratios are A against each of
 * the others, taken round by round (the median of the per-round ratios), so
 * a machine whose speed drifts during the call still gives a fair figure.
 *
 * Orphaned helper processes (a web engine's children) are adopted (child
 * subreaper) and counted. With -s SECONDS, each program runs that long, its
 * whole process tree's resident memory is read from /proc ("at rest"), and
 * the tree is ended; wall and CPU time are then not reported.
 *
 * Usage:
 *   pair_run [-n RUNS] [-w WARMUP] [-t RUN_TIMEOUT_S] [-s REST_SECONDS]
 *            [-m NAME=LINE]... [-x NAME_A/NAME_OTHER]... [-e NAME]
 *            -- LABEL PROGRAM [ARG...] [-- LABEL PROGRAM [ARG...]]...
 *   -m   a mark: the time to the first line containing LINE on the
 *        program's standard output or error (a web engine writes its
 *        console to standard error)
 *   -x   a cross ratio: A's mark NAME_A against the other's mark NAME_OTHER
 *   -e   end each run (its whole process group) once mark NAME was seen;
 *        wall time is then the time to that mark
 * The programs' standard input is empty; what they print is read for the
 * marks and dropped. */

#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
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

#define MAX_PROGRAMS 8
#define MAX_RUNS 100
#define MAX_MARKS 16
#define MAX_CROSS 8

enum { F_WALL, F_CPU, F_PEAK_LARGEST, F_PEAK_ALL, F_REST_LARGEST, F_REST_ALL, F_REST_PSS, F_FIXED };

static const char *fixed_names[F_FIXED] = {
    "wall ms", "cpu ms", "peak largest MiB", "peak all MiB", "rest largest MiB", "rest all MiB", "rest all PSS MiB",
};

struct program {
  const char *label;
  char **argv;
  /* values[figure][run]; NAN-free: a missing value is negative */
  double values[F_FIXED + MAX_MARKS][MAX_RUNS];
};

static struct program programs[MAX_PROGRAMS];
static int program_count;
static const char *mark_names[MAX_MARKS], *mark_lines[MAX_MARKS];
static int mark_count;
static int cross_a[MAX_CROSS], cross_b[MAX_CROSS];
static int cross_count;
static int end_mark = -1; /* the mark that ends a run, if any */

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int by_value(const void *a, const void *b) {
  double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

/* The median of the non-negative values; negative when there are none. */
static double median(const double *v, int n) {
  double sorted[MAX_RUNS];
  int k = 0;
  for (int i = 0; i < n; i++)
    if (v[i] >= 0) sorted[k++] = v[i];
  if (k == 0) return -1;
  qsort(sorted, (size_t)k, sizeof *sorted, by_value);
  return k % 2 ? sorted[k / 2] : (sorted[k / 2 - 1] + sorted[k / 2]) / 2;
}

static long read_kib(const char *path, const char *key) {
  FILE *f = fopen(path, "r");
  if (f == NULL) return -1;
  char line[256];
  long value = -1;
  size_t len = strlen(key);
  while (fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, key, len) == 0) {
      value = strtol(line + len, NULL, 10);
      break;
    }
  }
  fclose(f);
  return value;
}

static pid_t parent_of(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "r");
  if (f == NULL) return 0;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = '\0';
  char *close = strrchr(buf, ')');
  int ppid = 0;
  if (close == NULL || sscanf(close + 2, "%*c %d", &ppid) != 1) return 0;
  return (pid_t)ppid;
}

/* Resident memory of every live descendant of this measurer: largest RSS,
 * RSS summed, PSS summed (shared pages counted once over the tree). */
static void sample_tree(double *largest, double *all, double *pss) {
  *largest = *all = *pss = 0;
  pid_t self = getpid();
  DIR *dir = opendir("/proc");
  if (dir == NULL) return;
  struct dirent *entry;
  while ((entry = readdir(dir)) != NULL) {
    pid_t pid = (pid_t)atoi(entry->d_name);
    if (pid <= 0 || pid == self) continue;
    int ours = 0;
    for (pid_t p = pid, hops = 0; p > 1 && hops < 64; p = parent_of(p), hops++)
      if (p == self) {
        ours = 1;
        break;
      }
    if (!ours) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    long rss = read_kib(path, "VmRSS:");
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    long p = read_kib(path, "Pss:");
    if (rss > 0) {
      double mib = rss / 1024.0;
      if (mib > *largest) *largest = mib;
      *all += mib;
    }
    if (p > 0) *pss += p / 1024.0;
  }
  closedir(dir);
}

struct usage_sum {
  double cpu_ms, largest_mib, all_mib;
};

/* Waits for every descendant, bounded; sums CPU, maxes and sums peaks. */
static void reap_all(pid_t leader, double deadline, struct usage_sum *u) {
  int killed = 0;
  for (;;) {
    int status;
    struct rusage usage;
    pid_t pid = wait4(-1, &status, WNOHANG, &usage);
    if (pid > 0) {
      double mib = usage.ru_maxrss / 1024.0;
      if (mib > u->largest_mib) u->largest_mib = mib;
      u->all_mib += mib;
      u->cpu_ms += usage.ru_utime.tv_sec * 1000.0 + usage.ru_utime.tv_usec / 1000.0 + usage.ru_stime.tv_sec * 1000.0 +
                   usage.ru_stime.tv_usec / 1000.0;
      continue;
    }
    if (pid < 0 && errno == ECHILD) return;
    if (now_ms() > deadline) {
      /* The leader's group, then whatever adopted helper is left. */
      killpg(leader, killed ? SIGKILL : SIGTERM);
      if (killed) {
        pid_t self = getpid();
        DIR *dir = opendir("/proc");
        struct dirent *entry;
        while (dir != NULL && (entry = readdir(dir)) != NULL) {
          pid_t p = (pid_t)atoi(entry->d_name);
          if (p > 0 && parent_of(p) == self) kill(p, SIGKILL);
        }
        if (dir != NULL) closedir(dir);
      }
      killed = 1;
      deadline = now_ms() + 2000;
    }
    usleep(2000);
  }
}

/* One run; answers 0 when the ending mark (without one, every mark) was seen.
 * A program's marks it never prints show as missing values. */
static int run_once(struct program *prog, int slot, double timeout_ms, double rest_s) {
  int out[2];
  if (pipe(out) != 0) return -1;
  double start = now_ms();
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    execvp(prog->argv[0], prog->argv);
    _exit(127);
  }
  close(out[1]);
  double mark_at[MAX_MARKS];
  for (int m = 0; m < mark_count; m++) mark_at[m] = -1;
  char buf[8192];
  size_t used = 0;
  double deadline = start + (rest_s > 0 ? rest_s * 1000.0 : timeout_ms);
  int open_pipe = 1, leader_ended = 0;
  while (now_ms() < deadline) {
    /* Without a rest sample the run ends with the leader (its helpers may
     * still hold the output open); it is reaped below, with its figures. */
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (rest_s <= 0 && waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      leader_ended = 1;
      break;
    }
    if (!open_pipe) {
      usleep(2000);
      continue;
    }
    struct pollfd p = {out[0], POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    ssize_t n = read(out[0], buf + used, sizeof buf - 1 - used);
    if (n <= 0) {
      open_pipe = 0;
      continue;
    }
    double t = now_ms() - start;
    used += (size_t)n;
    buf[used] = '\0';
    for (int m = 0; m < mark_count; m++)
      if (mark_at[m] < 0 && strstr(buf, mark_lines[m]) != NULL) mark_at[m] = t;
    if (end_mark >= 0 && rest_s <= 0 && mark_at[end_mark] >= 0) break;
    if (used > sizeof buf / 2) { /* keep a tail, so a line split by reads is still found */
      memmove(buf, buf + used - 512, 512);
      used = 512;
    }
  }
  double wall = now_ms() - start;
  double largest = -1, all = -1, pss = -1;
  if (rest_s > 0) sample_tree(&largest, &all, &pss);
  close(out[0]);
  struct usage_sum u = {0, 0, 0};
  /* Helpers get a few seconds to follow their leader; a run that timed out
   * or was sampled is ended at once. */
  reap_all(pid, leader_ended ? now_ms() + 10000 : now_ms(), &u);
  prog->values[F_WALL][slot] = rest_s > 0 ? -1 : wall;
  prog->values[F_CPU][slot] = rest_s > 0 ? -1 : u.cpu_ms;
  prog->values[F_PEAK_LARGEST][slot] = u.largest_mib;
  prog->values[F_PEAK_ALL][slot] = u.all_mib;
  prog->values[F_REST_LARGEST][slot] = largest;
  prog->values[F_REST_ALL][slot] = all;
  prog->values[F_REST_PSS][slot] = pss;
  int missing = 0;
  for (int m = 0; m < mark_count; m++) {
    prog->values[F_FIXED + m][slot] = mark_at[m];
    if (mark_at[m] < 0 && (end_mark < 0 || m == end_mark)) missing = 1;
  }
  return missing;
}

static int mark_index(const char *name) {
  for (int m = 0; m < mark_count; m++)
    if (strcmp(mark_names[m], name) == 0) return m;
  return -1;
}

/* The median of round-by-round ratios of figure fa of A to figure fb of B. */
static double pair_ratio(const struct program *a, int fa, const struct program *b, int fb, int runs) {
  double r[MAX_RUNS];
  for (int i = 0; i < runs; i++) {
    double x = a->values[fa][i], y = b->values[fb][i];
    r[i] = x >= 0 && y > 0 ? x / y : -1;
  }
  return median(r, runs);
}

static void print_value(double v) {
  if (v < 0) printf(" %12s", "-");
  else printf(" %12.1f", v);
}

static void print_ratio(double v) {
  if (v < 0) printf(" %10s", "-");
  else printf(" %10.2f", v);
}

static void usage(void) {
  fputs("usage: pair_run [-n RUNS] [-w WARMUP] [-t RUN_TIMEOUT_S] [-s REST_SECONDS] [-m NAME=LINE]... "
        "[-x NAME_A/NAME_OTHER]... [-e NAME] -- LABEL PROGRAM [ARG...] [-- LABEL PROGRAM [ARG...]]...\n",
        stderr);
  exit(2);
}

int main(int argc, char **argv) {
  int runs = 5, warmup = 1;
  double timeout_s = 120, rest_s = 0;
  const char *cross_text[MAX_CROSS];
  const char *end_text = NULL;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    const char *opt = argv[i];
    if (i + 1 >= argc) usage();
    const char *val = argv[++i];
    if (strcmp(opt, "-n") == 0) runs = atoi(val);
    else if (strcmp(opt, "-w") == 0) warmup = atoi(val);
    else if (strcmp(opt, "-t") == 0) timeout_s = atof(val);
    else if (strcmp(opt, "-s") == 0) rest_s = atof(val);
    else if (strcmp(opt, "-m") == 0 && mark_count < MAX_MARKS && strchr(val, '=') != NULL) {
      char *copy = strdup(val);
      char *eq = strchr(copy, '=');
      *eq = '\0';
      mark_names[mark_count] = copy;
      mark_lines[mark_count++] = eq + 1;
    } else if (strcmp(opt, "-x") == 0 && cross_count < MAX_CROSS) cross_text[cross_count++] = val;
    else if (strcmp(opt, "-e") == 0) end_text = val;
    else usage();
  }
  if (runs < 1 || runs > MAX_RUNS || warmup < 0 || warmup > 10) usage();
  /* The programs: each "--" starts one, its label first. */
  while (i < argc && strcmp(argv[i], "--") == 0) {
    argv[i] = NULL;
    if (i + 2 >= argc || program_count == MAX_PROGRAMS) usage();
    struct program *p = &programs[program_count++];
    p->label = argv[i + 1];
    p->argv = &argv[i + 2];
    for (i += 2; i < argc && strcmp(argv[i], "--") != 0; i++) {}
  }
  if (program_count < 2) usage();
  for (int c = 0; c < cross_count; c++) {
    char *copy = strdup(cross_text[c]);
    char *slash = strchr(copy, '/');
    if (slash == NULL) usage();
    *slash = '\0';
    cross_a[c] = mark_index(copy);
    cross_b[c] = mark_index(slash + 1);
    if (cross_a[c] < 0 || cross_b[c] < 0) usage();
  }
  if (end_text != NULL && (end_mark = mark_index(end_text)) < 0) usage();
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  signal(SIGPIPE, SIG_IGN);

  for (int w = 0; w < warmup; w++)
    for (int k = 0; k < program_count; k++) run_once(&programs[k], 0, timeout_s * 1000, rest_s);
  int failed = 0;
  for (int r = 0; r < runs; r++)
    for (int k = 0; k < program_count; k++)
      if (run_once(&programs[k], r, timeout_s * 1000, rest_s) != 0) {
        fprintf(stderr, "%s: run %d did not print its marks\n", programs[k].label, r + 1);
        failed = 1;
      }

  printf("%d runs each, in turn, after %d warm-up round(s); medians\n", runs, warmup);
  printf("%-22s", "figure");
  for (int k = 0; k < program_count; k++) printf(" %12.12s", programs[k].label);
  for (int k = 1; k < program_count; k++) {
    char head[32];
    snprintf(head, sizeof head, "A/%.8s", programs[k].label);
    printf(" %10s", head);
  }
  printf("\n");
  int figures = F_FIXED + mark_count;
  for (int f = 0; f < figures; f++) {
    int any = 0;
    for (int k = 0; k < program_count; k++)
      if (median(programs[k].values[f], runs) >= 0) any = 1;
    if (!any) continue;
    char name[64];
    if (f < F_FIXED) snprintf(name, sizeof name, "%s", fixed_names[f]);
    else snprintf(name, sizeof name, "%s ms", mark_names[f - F_FIXED]);
    printf("%-22s", name);
    for (int k = 0; k < program_count; k++) print_value(median(programs[k].values[f], runs));
    for (int k = 1; k < program_count; k++) print_ratio(pair_ratio(&programs[0], f, &programs[k], f, runs));
    printf("\n");
  }
  for (int c = 0; c < cross_count; c++) {
    char name[64];
    snprintf(name, sizeof name, "%s/%s", mark_names[cross_a[c]], mark_names[cross_b[c]]);
    printf("%-22s", name);
    print_value(median(programs[0].values[F_FIXED + cross_a[c]], runs));
    for (int k = 1; k < program_count; k++) print_value(median(programs[k].values[F_FIXED + cross_b[c]], runs));
    for (int k = 1; k < program_count; k++)
      print_ratio(pair_ratio(&programs[0], F_FIXED + cross_a[c], &programs[k], F_FIXED + cross_b[c], runs));
    printf("\n");
  }
  return failed;
}
