/* The least a native-messaging client can do, for the benchmarks: it starts
 * a host and a reference host (reference_host.c) with pipes, and times both
 * with blocking reads and writes only, in alternating rounds, so that a
 * ratio shows what the host adds to the least a host can do. The same source
 * builds for Linux and for Windows (CreatePipe pipes, as a browser gives).
 *
 *   minimal_client ping ROUNDS PINGS HOST [ARG...] -- REFERENCE [ARG...]
 *       ping round trips, PINGS per round and program; prints
 *       "host_p50 host_p99 floor_p50 floor_p99" in microseconds
 *   minimal_client frames ROUNDS FRAMES HOST [ARG...] -- REFERENCE [ARG...]
 *       FRAMES frames of 100 bytes for the sample library's echo, written at
 *       once and answered one by one; prints the best frames/s of each
 *   minimal_client large ROUNDS MIB HOST [ARG...] -- REFERENCE [ARG...]
 *       a ping padded to MIB MiB, answered with a pong (give the reference
 *       "pong"); prints the best ms of each
 *   minimal_client startup RUNS HOST [ARG...] -- REFERENCE [ARG...]
 *       from the start to the whole handshake: the host's two messages, the
 *       reference's one frame (give it "hello"); prints the median ms of each
 *   minimal_client idle SECONDS HOST [ARG...]
 *       starts the host, reads its handshake, prints "ready", waits SECONDS
 *       and closes the host's input
 *
 * Exits 1 when a program does not answer as expected, 2 on a usage error.
 */
#define _GNU_SOURCE /* pipe2 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
extern char** environ;
#endif

typedef struct {
#ifdef _WIN32
    HANDLE input, output, process;
#else
    int input, output;
    pid_t process;
#endif
    char buffer[65536];
    size_t begin, end;
} Peer;

static void fail(const char* why) {
    fprintf(stderr, "minimal_client: %s\n", why);
    exit(1);
}

/* ---- The system's part ----------------------------------------------------- */

#ifdef _WIN32
static double nowSeconds(void) {
    static LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    if (!frequency.QuadPart) QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return (double)counter.QuadPart / (double)frequency.QuadPart;
}

static void waitSeconds(int seconds) { Sleep((DWORD)seconds * 1000); }

/* `words` joined into a command line, each quoted when it holds a space. */
static void commandLine(char** words, char* line, size_t size) {
    size_t used = 0;
    line[0] = '\0';
    for (; *words; ++words) {
        const int quote = strchr(*words, ' ') != NULL;
        used += (size_t)snprintf(line + used, size - used, "%s%s%s%s", used ? " " : "",
                                 quote ? "\"" : "", *words, quote ? "\"" : "");
        if (used >= size) fail("command line too long");
    }
}

static void startPeer(Peer* peer, char** words) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    char line[4096];
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) || !CreatePipe(&outRead, &outWrite, &inherit, 0))
        fail("no pipe");
    /* The client's own ends stay here, or the child never sees its input end. */
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    commandLine(words, line, sizeof line);
    if (!CreateProcessA(words[0], line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
        fail("cannot start a program");
    CloseHandle(process.hThread);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    peer->input = inWrite;
    peer->output = outRead;
    peer->process = process.hProcess;
    peer->begin = peer->end = 0;
}

static size_t readSome(Peer* peer, char* into, size_t size) {
    DWORD got = 0;
    if (!ReadFile(peer->output, into, (DWORD)size, &got, NULL)) return 0;
    return got;
}

static size_t writeSome(Peer* peer, const char* data, size_t size) {
    DWORD put = 0;
    if (!WriteFile(peer->input, data, (DWORD)size, &put, NULL)) return 0;
    return put;
}

static void closeInput(Peer* peer) {
    if (peer->input) CloseHandle(peer->input);
    peer->input = NULL;
}

static void waitForEnd(Peer* peer) {
    WaitForSingleObject(peer->process, INFINITE);
    CloseHandle(peer->process);
    CloseHandle(peer->output);
}

typedef HANDLE Thread;
static Thread startThread(DWORD(WINAPI* run)(void*), void* argument) {
    return CreateThread(NULL, 0, run, argument, 0, NULL);
}
static void joinThread(Thread thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}
#define THREAD_RESULT DWORD WINAPI
#else
static double nowSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void waitSeconds(int seconds) { sleep((unsigned)seconds); }

static void startPeer(Peer* peer, char** words) {
    int in[2], out[2];
    posix_spawn_file_actions_t actions;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fail("no pipe");
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawn(&peer->process, words[0], &actions, NULL, words, environ) != 0)
        fail("cannot start a program");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    peer->input = in[1];
    peer->output = out[0];
    peer->begin = peer->end = 0;
}

static size_t readSome(Peer* peer, char* into, size_t size) {
    ssize_t got = read(peer->output, into, size);
    return got > 0 ? (size_t)got : 0;
}

static size_t writeSome(Peer* peer, const char* data, size_t size) {
    ssize_t put = write(peer->input, data, size);
    return put > 0 ? (size_t)put : 0;
}

static void closeInput(Peer* peer) {
    if (peer->input >= 0) close(peer->input);
    peer->input = -1;
}

static void waitForEnd(Peer* peer) {
    waitpid(peer->process, NULL, 0);
    close(peer->output);
}

typedef pthread_t Thread;
static Thread startThread(void* (*run)(void*), void* argument) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, run, argument) != 0) fail("no thread");
    return thread;
}
static void joinThread(Thread thread) { pthread_join(thread, NULL); }
#define THREAD_RESULT void*
#endif

/* ---- Frames ---------------------------------------------------------------- */

static void writeAll(Peer* peer, const char* data, size_t size) {
    while (size > 0) {
        size_t put = writeSome(peer, data, size);
        if (put == 0) fail("a program stopped reading");
        data += put;
        size -= put;
    }
}

/* Takes `size` bytes of output (copied to `into` unless it is null). */
static void take(Peer* peer, char* into, size_t size) {
    while (size > 0) {
        size_t step;
        if (peer->begin == peer->end) {
            peer->begin = 0;
            peer->end = readSome(peer, peer->buffer, sizeof peer->buffer);
            if (peer->end == 0) fail("a program's output ended early");
        }
        step = peer->end - peer->begin < size ? peer->end - peer->begin : size;
        if (into) memcpy(into, peer->buffer + peer->begin, step), into += step;
        peer->begin += step;
        size -= step;
    }
}

/* Reads envelopes up to the terminator: one logical message. */
static void readMessage(Peer* peer) {
    for (;;) {
        int32_t length;
        take(peer, (char*)&length, 4);
        if (length < 0) fail("a negative envelope length");
        take(peer, NULL, (size_t)length);
        if (length == 11) return; /* {"data":""}: no data envelope is this short */
    }
}

static void readFrame(Peer* peer) {
    int32_t length;
    take(peer, (char*)&length, 4);
    if (length < 0) fail("a negative frame length");
    take(peer, NULL, (size_t)length);
}

static size_t frameOf(const char* body, char* out) {
    int32_t length = (int32_t)strlen(body);
    memcpy(out, &length, 4);
    memcpy(out + 4, body, (size_t)length);
    return 4 + (size_t)length;
}

static void endPeer(Peer* peer) {
    char sink[4096];
    closeInput(peer);
    while (readSome(peer, sink, sizeof sink) > 0) {
    }
    waitForEnd(peer);
}

/* ---- Figures --------------------------------------------------------------- */

static int compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double percentile(double* values, size_t count, double fraction) {
    qsort(values, count, sizeof *values, compare);
    return values[(size_t)(fraction * (double)(count - 1))];
}

static const char kPing[] = "{\"JSONCommand\":\"ping\"}";

static void pingRound(Peer* peer, double* times, int pings) {
    char frame[64];
    const size_t size = frameOf(kPing, frame);
    for (int i = 0; i < pings; ++i) {
        const double start = nowSeconds();
        writeAll(peer, frame, size);
        readMessage(peer);
        times[i] = (nowSeconds() - start) * 1e6;
    }
}

static void ping(int rounds, int pings, Peer* host, Peer* reference) {
    const size_t total = (size_t)rounds * (size_t)pings;
    double* hostTimes = malloc(total * sizeof(double));
    double* floorTimes = malloc(total * sizeof(double));
    if (!hostTimes || !floorTimes) fail("out of memory");
    pingRound(host, hostTimes, pings); /* warm-up */
    pingRound(reference, floorTimes, pings);
    for (int round = 0; round < rounds; ++round) {
        pingRound(host, hostTimes + (size_t)round * pings, pings);
        pingRound(reference, floorTimes + (size_t)round * pings, pings);
    }
    printf("%.2f %.2f", percentile(hostTimes, total, 0.5), percentile(hostTimes, total, 0.99));
    printf(" %.2f %.2f\n", percentile(floorTimes, total, 0.5), percentile(floorTimes, total, 0.99));
    free(hostTimes);
    free(floorTimes);
}

typedef struct {
    Peer* peer;
    const char* data;
    size_t size;
} Batch;

static THREAD_RESULT writeBatch(void* argument) {
    const Batch* batch = argument;
    writeAll(batch->peer, batch->data, batch->size);
    return 0;
}

/* Frames per second: all written at once by a second thread (the answers
 * would fill the pipe before the frames do), answered one by one. */
static double framesPerSecond(Peer* peer, const char* frames, size_t frameSize, int count) {
    Batch batch = {peer, frames, frameSize * (size_t)count};
    const double start = nowSeconds();
    Thread writer = startThread(writeBatch, &batch);
    for (int i = 0; i < count; ++i) readMessage(peer);
    joinThread(writer);
    return count / (nowSeconds() - start);
}

static void frames(int rounds, int count, Peer* host, Peer* reference) {
    enum { kBody = 100, kFrame = 4 + kBody };
    char body[kBody + 1] = "{\"sample\":\"echo\",\"pad\":\"";
    char* all = malloc(kFrame * (size_t)count);
    double bestHost = 0, bestFloor = 0;
    const size_t frameSize = kFrame;
    if (!all) fail("out of memory");
    memset(body + strlen(body), 'p', kBody - 2 - strlen(body));
    strcpy(body + kBody - 2, "\"}");
    for (int i = 0; i < count; ++i) frameOf(body, all + (size_t)i * kFrame);
    framesPerSecond(host, all, frameSize, count < 200 ? count : 200); /* loads the library */
    framesPerSecond(reference, all, frameSize, count < 200 ? count : 200);
    for (int round = 0; round < rounds; ++round) {
        double rate = framesPerSecond(host, all, frameSize, count);
        if (rate > bestHost) bestHost = rate;
        rate = framesPerSecond(reference, all, frameSize, count);
        if (rate > bestFloor) bestFloor = rate;
    }
    printf("%.0f %.0f\n", bestHost, bestFloor);
    free(all);
}

/* Milliseconds from the first byte of a ping padded to `size` bytes to the
 * end of its answer. */
static double largeFrame(Peer* peer, const char* frame, size_t size) {
    const double start = nowSeconds();
    writeAll(peer, frame, size);
    readMessage(peer);
    return (nowSeconds() - start) * 1e3;
}

static void large(int rounds, int mebibytes, Peer* host, Peer* reference) {
    static const char kHead[] = "{\"JSONCommand\":\"ping\",\"pad\":\"";
    const size_t body = (size_t)mebibytes << 20;
    char* frame = malloc(body + 4);
    double bestHost = 0, bestFloor = 0;
    int32_t length = (int32_t)body;
    if (!frame) fail("out of memory");
    memcpy(frame, &length, 4);
    memcpy(frame + 4, kHead, sizeof kHead - 1);
    memset(frame + 4 + sizeof kHead - 1, 'p', body - (sizeof kHead - 1) - 2);
    memcpy(frame + 4 + body - 2, "\"}", 2);
    for (int round = 0; round < rounds; ++round) {
        double time = largeFrame(host, frame, body + 4);
        if (round == 0 || time < bestHost) bestHost = time;
        time = largeFrame(reference, frame, body + 4);
        if (round == 0 || time < bestFloor) bestFloor = time;
    }
    printf("%.2f %.2f\n", bestHost, bestFloor);
    free(frame);
}

static void startup(int runs, char** hostWords, char** floorWords) {
    double* hostTimes = malloc((size_t)runs * sizeof(double));
    double* floorTimes = malloc((size_t)runs * sizeof(double));
    if (!hostTimes || !floorTimes) fail("out of memory");
    for (int i = -3; i < runs; ++i) { /* the first runs warm the caches */
        Peer peer;
        double start = nowSeconds();
        startPeer(&peer, hostWords);
        readMessage(&peer);
        readMessage(&peer);
        if (i >= 0) hostTimes[i] = (nowSeconds() - start) * 1e3;
        endPeer(&peer);

        start = nowSeconds();
        startPeer(&peer, floorWords);
        readFrame(&peer);
        if (i >= 0) floorTimes[i] = (nowSeconds() - start) * 1e3;
        endPeer(&peer);
    }
    printf("%.4f %.4f\n", percentile(hostTimes, (size_t)runs, 0.5),
           percentile(floorTimes, (size_t)runs, 0.5));
    free(hostTimes);
    free(floorTimes);
}

int main(int argc, char** argv) {
    char** floorWords = NULL;
    int number;
    if (argc < 4) {
        fprintf(stderr,
                "usage: minimal_client ping|frames|large|startup|idle N ... HOST ... [-- REFERENCE ...]\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0) {
            argv[i] = NULL;
            floorWords = argv + i + 1;
        }
    number = atoi(argv[2]);
#ifndef _WIN32
    signal(SIGPIPE, SIG_IGN);
#endif
    if (strcmp(argv[1], "idle") == 0) {
        Peer host;
        startPeer(&host, argv + 3);
        readMessage(&host);
        readMessage(&host);
        printf("ready\n");
        fflush(stdout);
        waitSeconds(number);
        endPeer(&host);
        return 0;
    }
    if (!floorWords || !*floorWords) {
        fprintf(stderr, "minimal_client: no reference host after --\n");
        return 2;
    }
    if (strcmp(argv[1], "startup") == 0) {
        startup(number, argv + 3, floorWords);
        return 0;
    }
    if (argc < 5) return 2;
    {
        static Peer host, reference;
        const int perRound = atoi(argv[3]);
        startPeer(&host, argv + 4);
        readMessage(&host);
        readMessage(&host);
        startPeer(&reference, floorWords);
        if (strcmp(argv[1], "ping") == 0) ping(number, perRound, &host, &reference);
        else if (strcmp(argv[1], "frames") == 0) frames(number, perRound, &host, &reference);
        else if (strcmp(argv[1], "large") == 0) large(number, perRound, &host, &reference);
        else return 2;
        endPeer(&host);
        endPeer(&reference);
    }
    return 0;
}
