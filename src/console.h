// The lines the blocks and the filter library write. Each is flushed as it is written: the host's
// standard output is fully buffered whenever it goes to a pipe or a log file, and a line that
// waits there for the end of the session, or lands after a standard-error line written later,
// misleads whoever reads the log.
#pragma once

namespace vexa {

// printf and puts onto standard output, then flushed.
[[gnu::format(printf, 1, 2)]] void say(const char *format, ...) noexcept;
void say_line(const char *line) noexcept;

// fprintf and fputs onto standard error, then flushed.
[[gnu::format(printf, 1, 2)]] void warn(const char *format, ...) noexcept;
void warn_text(const char *text) noexcept;

// perror: the text, a colon, a blank and the system's error text, on standard error.
void report_errno(const char *what) noexcept;

// The lines a block adds of its own, "<block>: <text>" and a newline, each kind on its stream:
//  - refuse: standard output, ending "; <consequence>". Initialisation found the model or the
//    means unusable; the block does the consequence instead of its work.
//  - notice: standard output. Initialisation went otherwise than the parameters asked.
//  - trouble: standard error. The connection failed or went wrong while the block ran.
// What a refused block does instead:
inline constexpr char kOutputUntouched[] = "output left untouched";
inline constexpr char kOutputsUntouched[] = "outputs left untouched";
[[gnu::format(printf, 3, 4)]] void refuse(const char *block, const char *consequence, const char *format,
                                          ...) noexcept;
[[gnu::format(printf, 2, 3)]] void notice(const char *block, const char *format, ...) noexcept;
[[gnu::format(printf, 2, 3)]] void trouble(const char *block, const char *format, ...) noexcept;

} // namespace vexa
