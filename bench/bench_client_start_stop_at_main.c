/* A preload module for counting what a program costs before its main: main is replaced by one
 * that prints the milliseconds since $T0MS (CLOCK_MONOTONIC, when set) and the process's CPU
 * time, then ends the process. Only the program whose argv[0] contains $STOP_AT_MAIN_PROG is
 * stopped (so that a launcher such as valgrind's runs on). Deterministic figure:
 *
 *   STOP_AT_MAIN_PROG=KetuLumaro LD_PRELOAD=build/bin/libbench_client_start_stop_at_main.so \
 *     valgrind --tool=callgrind --callgrind-out-file=/tmp/cg.%p build/bin/KetuLumaro
 *
 * ("Collected" is the instructions up to main: the dynamic loader and the initialisers). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

typedef int (*MainFunction)(int, char**, char**);
static MainFunction g_main;

static int StopAtMain(int argc, char** argv, char** env) {
    const char* only = getenv("STOP_AT_MAIN_PROG");
    if (only && !strstr(argv[0], only)) return g_main(argc, argv, env);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const char* start = getenv("T0MS");
    const double ms = now.tv_sec * 1e3 + now.tv_nsec / 1e6 - (start ? atof(start) : 0);
    const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    printf("%.3f %.3f\n", ms, cpu);
    fflush(stdout);
    _exit(0);
}

__attribute__((visibility("default"))) int __libc_start_main(MainFunction main, int argc,
                                                             char** argv, void (*init)(void),
                                                             void (*fini)(void),
                                                             void (*rtldFini)(void), void* stack) {
    int (*real)(MainFunction, int, char**, void (*)(void), void (*)(void), void (*)(void), void*) =
        (int (*)(MainFunction, int, char**, void (*)(void), void (*)(void), void (*)(void),
                 void*))dlsym(RTLD_NEXT, "__libc_start_main");
    g_main = main;
    return real(StopAtMain, argc, argv, init, fini, rtldFini, stack);
}
