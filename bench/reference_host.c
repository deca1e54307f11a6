/* The floor for the benchmarks: the least a native-messaging host can do.
 * It answers each frame with a blocking read and one write (read(2) and
 * write(2) on Linux, ReadFile and WriteFile on Windows).
 *
 *   reference_host pong       answer every frame with the 50 bytes of a pong
 *   reference_host echo       answer every frame with its body in one data
 *                             envelope and the terminator, in one write
 *   reference_host emit N     send one logical message of N bytes as data
 *                             envelopes of 921600 bytes, then wait for the end
 *   reference_host emit N repeat
 *                             the same message in answer to each frame
 *                             received, as the host answers a request (sent
 *                             ahead, it would wait in a full pipe and time
 *                             the wake-up instead of the pipe)
 *   reference_host hello      send one frame at once, then wait for the end
 *   reference_host chrome-extension://...
 *                             started by a browser: the host's handshake, a
 *                             pong for every frame naming JSONCommand, and for
 *                             any other frame `{"topic":"fill", "data":"x..x"}`
 *                             with as many x as the frame's "units" number
 */
#define _GNU_SOURCE /* F_SETPIPE_SZ */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

/* One blocking read of at most `size` bytes; 0 at the end of input. */
static size_t readSome(void* buffer, size_t size) {
#ifdef _WIN32
    DWORD step = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, (DWORD)size, &step, NULL)) return 0;
    return step;
#else
    ssize_t step = read(0, buffer, size);
    return step > 0 ? (size_t)step : 0;
#endif
}

/* One blocking write; what it took, 0 on failure. */
static size_t writeSome(const void* data, size_t size) {
#ifdef _WIN32
    DWORD step = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data, (DWORD)size, &step, NULL)) return 0;
    return step;
#else
    ssize_t step = write(1, data, size);
    return step > 0 ? (size_t)step : 0;
#endif
}

static int readAll(void* buffer, size_t size) {
    size_t got = 0;
    while (got < size) {
        size_t step = readSome((char*)buffer + got, size - got);
        if (step == 0) return 0;
        got += step;
    }
    return 1;
}

static void writeAll(const void* data, size_t size) {
    const char* bytes = data;
    while (size > 0) {
        size_t step = writeSome(bytes, size);
        if (step == 0) exit(0);
        bytes += step;
        size -= step;
    }
}

static char* readFrame(int32_t* length) {
    if (!readAll(length, 4) || *length < 0) return NULL;
    char* body = malloc((size_t)*length + 1);
    if (!body || !readAll(body, (size_t)*length)) exit(0);
    return body;
}

static void waitForEnd(void) {
    char sink[4096];
    while (readSome(sink, sizeof sink) > 0) {
    }
}

/* One logical message of `total` bytes of 'x', in envelopes of 921600. */
static void emit(size_t total) {
    static const char terminator[] = "\x0b\x00\x00\x00{\"data\":\"\"}";
    const size_t piece = 921600;
    char* out = malloc(piece + 15);
    memcpy(out + 4, "{\"data\":\"", 9);
    memset(out + 13, 'x', piece);
    while (total > 0) {
        size_t n = total < piece ? total : piece;
        int32_t envelope = (int32_t)n + 11;
        memcpy(out, &envelope, 4);
        memcpy(out + 13 + n, "\"}", 2);
        writeAll(out, n + 15);
        memset(out + 13 + n, 'x', 2);
        total -= n;
    }
    writeAll(terminator, 15);
    free(out);
}

/* One logical message {"topic":"fill", "data":"x..x"} with `count` x, in
 * envelopes of 921600 bytes of the message, escaped as the host does. */
static void emitFill(size_t count) {
    static const char head[] = "{\"topic\":\"fill\", \"data\":\"";
    static const char tail[] = "\"}";
    const size_t piece = 921600, headBytes = sizeof head - 1, total = headBytes + count + sizeof tail - 1;
    char* out = malloc(2 * piece + 15);
    for (size_t offset = 0; offset < total;) {
        const size_t end = total - offset < piece ? total : offset + piece;
        size_t at = 13, i = offset;
        for (; i < end && i < headBytes; ++i) {
            if (head[i] == '"') out[at++] = '\\';
            out[at++] = head[i];
        }
        const size_t xEnd = end < headBytes + count ? end : headBytes + count;
        if (i < xEnd) {
            memset(out + at, 'x', xEnd - i);
            at += xEnd - i;
            i = xEnd;
        }
        for (; i < end; ++i) {
            const char c = tail[i - headBytes - count];
            if (c == '"') out[at++] = '\\';
            out[at++] = c;
        }
        int32_t envelope = (int32_t)(at - 4 + 2);
        memcpy(out, &envelope, 4);
        memcpy(out + 4, "{\"data\":\"", 9);
        memcpy(out + at, "\"}", 2);
        writeAll(out, at + 2);
        offset = end;
    }
    writeAll("\x0b\x00\x00\x00{\"data\":\"\"}", 15);
    free(out);
}

/* The message `text` (no quotes to escape but its own) in one envelope and the terminator. */
static void sendMessage(const char* text) {
    char out[256];
    size_t at = 13;
    for (const char* c = text; *c; ++c) {
        if (*c == '"') out[at++] = '\\';
        out[at++] = *c;
    }
    int32_t envelope = (int32_t)(at - 4 + 2);
    memcpy(out, &envelope, 4);
    memcpy(out + 4, "{\"data\":\"", 9);
    memcpy(out + at, "\"}", 2);
    writeAll(out, at + 2);
    writeAll("\x0b\x00\x00\x00{\"data\":\"\"}", 15);
}

/* What a browser's extension needs of a host: the handshake, pongs, fills. */
static void serveBrowser(void) {
    sendMessage("{\"topic\":\"hostVersion\", \"data\":\"0\"}");
    sendMessage("{\"topic\":\"status\", \"code\":\"0\", \"data\":\"0\"}");
    int32_t length;
    char* body;
    while ((body = readFrame(&length)) != NULL) {
        body[length] = 0;
        const char* units = strstr(body, "\"units\":");
        if (strstr(body, "JSONCommand")) sendMessage("{\"topic\":\"pong\"}");
        else emitFill(units ? strtoull(units + 8, NULL, 10) : 0);
        free(body);
    }
}

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "pong";
#ifdef F_SETPIPE_SZ
    /* The pipe the host gives itself for its output: without it, a large
     * message would measure how often a 64 KiB pipe wakes its reader. */
    fcntl(1, F_SETPIPE_SZ, 1 << 20);
#endif
    static const char terminator[] = "\x0b\x00\x00\x00{\"data\":\"\"}";
    if (strcmp(mode, "pong") == 0) {
        static const char pong[] = "\x1f\x00\x00\x00{\"data\":\"{\\\"topic\\\":\\\"pong\\\"}\"}"
                                   "\x0b\x00\x00\x00{\"data\":\"\"}";
        int32_t length;
        char* body;
        while ((body = readFrame(&length)) != NULL) {
            writeAll(pong, sizeof pong - 1);
            free(body);
        }
    } else if (strcmp(mode, "echo") == 0) {
        int32_t length;
        char* body;
        while ((body = readFrame(&length)) != NULL) {
            int32_t envelope = length + 11;
            char* out = malloc((size_t)envelope + 19);
            memcpy(out, &envelope, 4);
            memcpy(out + 4, "{\"data\":\"", 9);
            memcpy(out + 13, body, (size_t)length);
            memcpy(out + 13 + length, "\"}", 2);
            memcpy(out + 15 + length, terminator, 15);
            writeAll(out, (size_t)envelope + 19);
            free(out);
            free(body);
        }
    } else if (strcmp(mode, "emit") == 0 && argc > 2) {
        const int repeat = argc > 3 && strcmp(argv[3], "repeat") == 0;
        int32_t length;
        char* body;
        if (repeat) {
            while ((body = readFrame(&length)) != NULL) {
                free(body);
                emit(strtoull(argv[2], NULL, 10));
            }
        } else {
            emit(strtoull(argv[2], NULL, 10));
        }
        waitForEnd();
    } else if (strncmp(mode, "chrome-extension://", 19) == 0) {
        serveBrowser();
    } else if (strcmp(mode, "hello") == 0) {
        static const char hello[] = "\x0b\x00\x00\x00{\"data\":\"\"}";
        writeAll(hello, sizeof hello - 1);
        waitForEnd();
    } else {
        fprintf(stderr, "usage: reference_host pong|echo|emit N|hello\n");
        return 2;
    }
    return 0;
}
