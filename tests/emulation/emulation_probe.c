/* An ARM program under the runner, once as the program a test starts and
 * once as a program that program starts (it runs itself with "child"): both
 * run through qemu by the namespace's binfmt handler, both find the pidfd
 * calls refused with ENOSYS (so Qt falls back to fork and SIGCHLD), and
 * neither finds LD_PRELOAD left in its environment for the host's loader.
 * Usage: emulation_probe PATH_OF_ITSELF [child] */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

/* Returns the number of failed checks, each reported on standard error. */
static int check_pidfd_calls_refused(const char *who) {
    int failed = 0;
    errno = 0;
    /* Qt's own probe: waitid(P_PIDFD, -1) answers EBADF where pidfds work. */
    long rc = syscall(SYS_waitid, P_PIDFD, -1, NULL, WEXITED | WNOHANG, NULL);
    if (rc != -1 || errno != ENOSYS) {
        fprintf(stderr, "%s: waitid(P_PIDFD) gave %ld, errno %d, not ENOSYS\n", who, rc, errno);
        ++failed;
    }
#ifdef SYS_pidfd_open
    errno = 0;
    rc = syscall(SYS_pidfd_open, getpid(), 0);
    if (rc != -1 || errno != ENOSYS) {
        fprintf(stderr, "%s: pidfd_open gave %ld, errno %d, not ENOSYS\n", who, rc, errno);
        ++failed;
    }
#endif
    if (getenv("LD_PRELOAD") != NULL) {
        fprintf(stderr, "%s: LD_PRELOAD=%s left in the environment\n", who, getenv("LD_PRELOAD"));
        ++failed;
    }
    return failed;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: emulation_probe PATH_OF_ITSELF [child]\n");
        return 2;
    }
    if (argc > 2 && strcmp(argv[2], "child") == 0) return check_pidfd_calls_refused("child");

    int failed = check_pidfd_calls_refused("program");
    const pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        execl(argv[1], argv[1], argv[1], "child", (char *)NULL);
        perror("exec of the probe as a child");
        _exit(127);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) {
        perror("waitpid");
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "the child failed (wait status %d)\n", status);
        ++failed;
    }
    if (failed == 0) printf("program and child: pidfd calls refused, no LD_PRELOAD left\n");
    return failed == 0 ? 0 : 1;
}
