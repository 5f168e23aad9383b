/* Preloaded into kv637-render by compare-renders.sh. While a library is being loaded (its
   static initialisers run inside dlopen), every clock but the wall clock and the CPU-time
   clocks reads one fixed time. The plug-in seeds its random generator from the millisecond
   counter when it loads, so every render then starts from the same random state and two
   builds that compute the same samples write the same bytes. Outside dlopen the clocks are
   left alone, so the host's own waits and timings are unaffected. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <time.h>

static __thread int loading;

static int frozen (clockid_t id)
{
    return loading > 0 && id != CLOCK_REALTIME && id != CLOCK_REALTIME_COARSE
           && id != CLOCK_PROCESS_CPUTIME_ID && id != CLOCK_THREAD_CPUTIME_ID;
}

int clock_gettime (clockid_t id, struct timespec* ts)
{
    static int (*real) (clockid_t, struct timespec*);

    if (frozen (id))
    {
        ts->tv_sec = 1000;
        ts->tv_nsec = 0;
        return 0;
    }

    if (real == NULL)
        real = (int (*) (clockid_t, struct timespec*)) dlsym (RTLD_NEXT, "clock_gettime");
    return real (id, ts);
}

void* dlopen (const char* file, int mode)
{
    static void* (*real) (const char*, int);

    if (real == NULL)
        real = (void* (*) (const char*, int)) dlsym (RTLD_NEXT, "dlopen");

    ++loading;
    void* handle = real (file, mode);
    --loading;
    return handle;
}
