// Runs a program and writes down its peak resident memory and wall time.
//
// peak_rss RESULT OUTPUT PROGRAM [ARGUMENT...]
//
// PROGRAM runs with standard input from /dev/null and standard output and
// error appended to OUTPUT. When it ends, RESULT gets one line: its exit
// code (or 128 + signal), its ru_maxrss in KiB, from wait4, and the
// microseconds from before its fork to the end of its wait. The kernel
// counts the resident set of every image the process execs, the memory it
// was forked with included; this program is small, so that the count is
// the Wine process's own (its VmHWM when it ends), not the caller's.
// Exit code: 0 written, 2 bad arguments, 3 the program could not start.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int count, char** arguments) {
  if (count < 4) return 2;
  timespec start = {}, end = {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child < 0) return 3;
  if (child == 0) {
    const int input = open("/dev/null", O_RDONLY);
    const int output = open(arguments[2], O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (input < 0 || output < 0) _exit(127);
    dup2(input, 0);
    dup2(output, 1);
    dup2(output, 2);
    execvp(arguments[3], arguments + 3);
    _exit(127);
  }
  int status = 0;
  rusage usage = {};
  if (wait4(child, &status, 0, &usage) != child) return 3;
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long long microseconds =
      (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* result = std::fopen(arguments[1], "w");
  if (result == nullptr) return 3;
  std::fprintf(result, "%d %ld %lld\n", code, usage.ru_maxrss, microseconds);
  return std::fclose(result) == 0 ? 0 : 3;
}
