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

} // namespace vexa
