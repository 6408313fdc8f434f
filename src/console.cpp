#include "console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace vexa {

void say(const char *format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fflush(stdout);
}

void say_line(const char *line) noexcept
{
    std::puts(line);
    std::fflush(stdout);
}

void warn(const char *format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

void warn_text(const char *text) noexcept
{
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void report_errno(const char *what) noexcept
{
    const int err = errno; // flushing must not change what is reported
    std::fflush(stdout);
    errno = err;
    std::perror(what);
    std::fflush(stderr);
}

} // namespace vexa
