/* Modem lines for programs under test: a pseudo-terminal fails TIOCMBIS, TIOCMBIC and TIOCMGET
 * with ENOTTY, so this library, preloaded, answers them for descriptors of /dev/pts by asking the
 * emulator (the Unix socket named by RD6EMU_MODEM), and passes every other ioctl on unchanged.
 * It returns only after the emulator acknowledged the change, so an edge lands before the
 * program's next byte. Without the variable, or for a terminal the emulator does not serve, the
 * real ioctl runs. Preload order: sanitizer runtime, this library, umockdev. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

typedef int (*ioctl_function)(int, unsigned long, ...);

static ioctl_function real_ioctl(void)
{
    static ioctl_function next;
    if (next == NULL)
        next = (ioctl_function)dlsym(RTLD_NEXT, "ioctl");
    return next;
}

/* 1 when the emulator answered (*lines set), 0 when the request is not ours to answer. */
static int ask_emulator(int fd, const char *operation, int mask, int *lines)
{
    const char *socket_path = getenv("RD6EMU_MODEM");
    if (socket_path == NULL || strlen(socket_path) >= sizeof(((struct sockaddr_un *)0)->sun_path))
        return 0;
    char link[64], path[256];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return 0;
    path[length] = '\0';
    if (strncmp(path, "/dev/pts/", 9) != 0)
        return 0;

    const int saved_errno = errno;
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return 0;
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, socket_path);
    char request[320], answer[320];
    const int request_length = snprintf(request, sizeof request, "%s %s %d\n", operation, path, mask);
    size_t got = 0;
    int answered = 0;
    if (connect(connection, (struct sockaddr *)&address, sizeof address) == 0 &&
        send(connection, request, (size_t)request_length, MSG_NOSIGNAL) == request_length) {
        while (got < sizeof answer - 1) {
            const ssize_t count = read(connection, answer + got, sizeof answer - 1 - got);
            if (count <= 0)
                break;
            got += (size_t)count;
            if (memchr(answer, '\n', got) != NULL)
                break;
        }
        answer[got] = '\0';
        answered = strncmp(answer, "ok ", 3) == 0;
        if (answered)
            *lines = atoi(answer + 3);
    }
    close(connection);
    errno = saved_errno;
    return answered;
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);

    if ((request == TIOCMBIS || request == TIOCMBIC || request == TIOCMGET) && argument != NULL) {
        const char *operation = request == TIOCMBIS ? "set" : request == TIOCMBIC ? "clear" : "get";
        const int mask = request == TIOCMGET ? 0 : *(const int *)argument;
        int lines = 0;
        if (ask_emulator(fd, operation, mask, &lines)) {
            if (request == TIOCMGET)
                *(int *)argument = lines;
            return 0;
        }
    }
    return real_ioctl()(fd, request, argument);
}
