/* Preloaded into every program of an ARM build run under qemu-user by
 * emulated-run.sh. qemu-user 7.2 answers Qt 5's probe for process file
 * descriptors (waitid with P_PIDFD on pid -1) as if it had succeeded, so a
 * QProcess believes it has a child with pid -1, and stopping that child later
 * signals every process in reach. This library answers ENOSYS to the pidfd
 * calls, so Qt starts its children with plain fork and waits for SIGCHLD, as
 * on a kernel without them. Everything else reaches the C library unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

/* The guest's LD_PRELOAD came from qemu (QEMU_SET_ENV), which sets it again
 * for every program this one starts. Left in the environment, it would also
 * reach the host's loader as it starts qemu for that program, which cannot
 * load an ARM library and says so on standard error. */
__attribute__((constructor)) static void forget_preload(void) {
    unsetenv("LD_PRELOAD");
}

static long refuse(void) {
    errno = ENOSYS;
    return -1;
}

/* Qt's forkfd makes its pidfd calls through syscall(): waitid, clone and
 * clone3 by number, and pidfd_open and pidfd_send_signal where the C library
 * has no wrapper. */
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (int i = 0; i < 6; ++i) a[i] = va_arg(args, long);
    va_end(args);
    switch (number) {
        case SYS_waitid:
            if (a[0] == P_PIDFD) return refuse();
            break;
        case SYS_clone:
            if (a[0] & CLONE_PIDFD) return refuse();
            break;
#ifdef SYS_clone3
        case SYS_clone3:
            return refuse();
#endif
#ifdef SYS_pidfd_open
        case SYS_pidfd_open:
            return refuse();
#endif
#ifdef SYS_pidfd_send_signal
        case SYS_pidfd_send_signal:
            return refuse();
#endif
        default:
            break;
    }
    static long (*next)(long, ...);
    if (!next) next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    return next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* The C library's wrappers of the same calls. */
int waitid(idtype_t type, id_t id, siginfo_t *info, int options) {
    if (type == (idtype_t)P_PIDFD) return (int)refuse();
    static int (*next)(idtype_t, id_t, siginfo_t *, int);
    if (!next) next = (int (*)(idtype_t, id_t, siginfo_t *, int))dlsym(RTLD_NEXT, "waitid");
    return next(type, id, info, options);
}

int pidfd_open(pid_t pid, unsigned int flags) {
    (void)pid;
    (void)flags;
    return (int)refuse();
}

int pidfd_send_signal(int pidfd, int sig, siginfo_t *info, unsigned int flags) {
    (void)pidfd;
    (void)sig;
    (void)info;
    (void)flags;
    return (int)refuse();
}

int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
    va_list args;
    va_start(args, arg);
    pid_t *parent_tid = va_arg(args, pid_t *);
    void *tls = va_arg(args, void *);
    pid_t *child_tid = va_arg(args, pid_t *);
    va_end(args);
    if (flags & CLONE_PIDFD) return (int)refuse();
    static int (*next)(int (*)(void *), void *, int, void *, ...);
    if (!next) next = (int (*)(int (*)(void *), void *, int, void *, ...))dlsym(RTLD_NEXT, "clone");
    return next(fn, stack, flags, arg, parent_tid, tls, child_tid);
}
