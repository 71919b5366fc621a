/* A host for the serial library that is not a Qt program: it loads the library the
 * way a C program or Python's ctypes loads a closed serial library, with dlopen() by
 * path and each function by its name, and uses it from its own main thread.
 *
 *   veldox_c_host LIBRARY CHANNEL...
 *
 * Opens COM2, captures one record per channel as the window does (TIMEINIT, SENDBYTE,
 * DELAY 200, 501 READBYTEs), closes, and then does all of it a second time. Prints
 * each record as one line of 501 numbers on stdout. Exits 0 when the library and
 * every function were found and COM2 opened both times; what the library printed
 * itself is for the caller to judge (it should print nothing). */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* The library's functions, as veldox/veldox.h declares them. */
typedef int16_t (*OpenFunction)(const char *);
typedef void (*VoidFunction)(void);
typedef void (*SendFunction)(int32_t);
typedef void (*DelayFunction)(double);
typedef int16_t (*ReadFunction)(void);

enum { kRecordLength = 501, kRounds = 2 };

static void *Find(void *library, const char *name)
{
    void *function = dlsym(library, name);
    if (!function)
        fprintf(stdout, "no function %s\n", name);
    return function;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stdout, "usage: veldox_c_host LIBRARY CHANNEL...\n");
        return 2;
    }
    void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stdout, "cannot load %s\n", argv[1]);
        return 1;
    }
    OpenFunction open = (OpenFunction)(uintptr_t)Find(library, "OPENCOM");
    VoidFunction close = (VoidFunction)(uintptr_t)Find(library, "CLOSECOM");
    VoidFunction timeInit = (VoidFunction)(uintptr_t)Find(library, "TIMEINIT");
    SendFunction send = (SendFunction)(uintptr_t)Find(library, "SENDBYTE");
    DelayFunction delay = (DelayFunction)(uintptr_t)Find(library, "DELAY");
    ReadFunction read = (ReadFunction)(uintptr_t)Find(library, "READBYTE");
    if (!open || !close || !timeInit || !send || !delay || !read)
        return 1;

    for (int round = 0; round < kRounds; ++round) {
        if (open("COM2:38400,N,8,1") == 0) {
            fprintf(stdout, "COM2 did not open\n");
            return 1;
        }
        for (int arg = 2; arg < argc; ++arg) {
            timeInit();
            send((int32_t)atoi(argv[arg]));
            delay(200);
            for (int i = 0; i < kRecordLength; ++i)
                fprintf(stdout, i == 0 ? "%d" : " %d", read());
            fputc('\n', stdout);
        }
        close();
    }
    /* The library stays loaded until the process ends, as a host normally keeps it. */
    return 0;
}
