#include "console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace vexa {

namespace {

void write_flushed(std::FILE *to, const char *format, va_list args) noexcept
{
    std::vfprintf(to, format, args);
    std::fflush(to);
}

// "<block>: <text>[; <consequence>]\n", the stream held throughout so that no other thread's
// output lands inside the line.
void block_line(std::FILE *to, const char *block, const char *consequence, const char *format,
                va_list args) noexcept
{
    ::flockfile(to);
    std::fprintf(to, "%s: ", block);
    std::vfprintf(to, format, args);
    if (consequence) std::fprintf(to, "; %s", consequence);
    std::fputc('\n', to);
    std::fflush(to);
    ::funlockfile(to);
}

} // namespace

// Each printf-like entry point hands its arguments on to one of the writers above.
#define VEXA_PASS_ON(last, call)                                                                   \
    va_list args;                                                                                  \
    va_start(args, last);                                                                          \
    call;                                                                                          \
    va_end(args)

void say(const char *format, ...) noexcept
{
    VEXA_PASS_ON(format, write_flushed(stdout, format, args));
}

void say_line(const char *line) noexcept
{
    std::puts(line);
    std::fflush(stdout);
}

void warn(const char *format, ...) noexcept
{
    VEXA_PASS_ON(format, write_flushed(stderr, format, args));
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

void refuse(const char *block, const char *consequence, const char *format, ...) noexcept
{
    VEXA_PASS_ON(format, block_line(stdout, block, consequence, format, args));
}

void notice(const char *block, const char *format, ...) noexcept
{
    VEXA_PASS_ON(format, block_line(stdout, block, nullptr, format, args));
}

void trouble(const char *block, const char *format, ...) noexcept
{
    VEXA_PASS_ON(format, block_line(stderr, block, nullptr, format, args));
}

#undef VEXA_PASS_ON

} // namespace vexa
