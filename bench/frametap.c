/* frametap: an LD_PRELOAD shim that timestamps every displayed frame of an OpenGL program
 * without touching its code. It wraps glXSwapBuffers (the call behind sf::Window::display on
 * Linux), calls the real one found with dlsym(RTLD_NEXT), and then records two clocks:
 *
 *   CLOCK_MONOTONIC           when the swap returned: the frame is on the screen
 *   CLOCK_PROCESS_CPUTIME_ID  CPU time of the whole process (all threads) at that moment
 *
 * The file named by FRAMETAP_OUT receives one text line per event, times in nanoseconds:
 *
 *   load <monotonic>                      once, when the shim is loaded (process start-up)
 *   swap <monotonic> <process cpu>        once per frame
 *
 * The file is opened (and emptied) at the first frame, so that processes which never display
 * one (a wrapper such as heaptrack and its helpers inherit the variables too) leave it alone.
 * The first frame is written at once (start-up can be watched live); later frames are kept
 * in a small buffer and written every 64 frames and at exit, so the shim costs one write per
 * second of play. CLOCK_MONOTONIC is the clock of Python's time.monotonic(), so a driver can
 * compare its own timestamps with these. Without FRAMETAP_OUT the shim only passes calls on.
 *
 * Usage: FRAMETAP_OUT=/tmp/frames.txt LD_PRELOAD=build/bench/libframetap.so PROGRAM
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* GLX types, declared here so that the shim needs no OpenGL headers. */
typedef struct _XDisplay Display;
typedef unsigned long GLXDrawable;
typedef void (*swap_fn)(Display*, GLXDrawable);
typedef void (*(*proc_fn)(const unsigned char*))(void);

enum { BATCH = 64, LINE = 64 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static int out_fd = -1;
static char buffer[BATCH * LINE];
static size_t used;
static unsigned long frames;
static swap_fn real_swap;
static long long loaded_at;
static const char* out_path;

static long long ns(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void flush_locked(void) {
    size_t done = 0;
    while (out_fd >= 0 && done < used) {
        const ssize_t n = write(out_fd, buffer + done, used - done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    used = 0;
}

__attribute__((constructor)) static void frametap_load(void) {
    loaded_at = ns(CLOCK_MONOTONIC);
    const char* path = getenv("FRAMETAP_OUT");
    if (path && *path)
        out_path = path;
}

/* Opens the file at the first frame and writes the load time; with the lock held. */
static int open_locked(void) {
    static int tried;
    if (!tried && out_path) {
        tried = 1;
        out_fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out_fd >= 0)
            used += (size_t)snprintf(buffer + used, sizeof buffer - used, "load %lld\n", loaded_at);
    }
    return out_fd >= 0;
}

__attribute__((destructor)) static void frametap_unload(void) {
    pthread_mutex_lock(&lock);
    flush_locked();
    pthread_mutex_unlock(&lock);
}

static swap_fn real(void) {
    if (!real_swap)
        real_swap = (swap_fn)dlsym(RTLD_NEXT, "glXSwapBuffers");
    return real_swap;
}

void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    swap_fn next = real();
    if (next)
        next(display, drawable);
    if (!out_path)
        return;
    const long long wall = ns(CLOCK_MONOTONIC);
    const long long cpu = ns(CLOCK_PROCESS_CPUTIME_ID);
    pthread_mutex_lock(&lock);
    if (!open_locked()) {
        pthread_mutex_unlock(&lock);
        return;
    }
    used += (size_t)snprintf(buffer + used, sizeof buffer - used, "swap %lld %lld\n", wall, cpu);
    ++frames;
    if (frames == 1 || used > sizeof buffer - LINE)
        flush_locked();
    pthread_mutex_unlock(&lock);
}

/* A program that asks GLX for the function by name gets the wrapper too. */
static void (*wrapped_proc(proc_fn next, const unsigned char* name))(void) {
    if (name && strcmp((const char*)name, "glXSwapBuffers") == 0)
        return (void (*)(void))glXSwapBuffers;
    return next ? next(name) : NULL;
}

void (*glXGetProcAddressARB(const unsigned char* name))(void) {
    static proc_fn next;
    if (!next)
        next = (proc_fn)dlsym(RTLD_NEXT, "glXGetProcAddressARB");
    return wrapped_proc(next, name);
}

void (*glXGetProcAddress(const unsigned char* name))(void) {
    static proc_fn next;
    if (!next)
        next = (proc_fn)dlsym(RTLD_NEXT, "glXGetProcAddress");
    return wrapped_proc(next, name);
}
