#pragma once
// The one way a start-up failure ends the program: a report on standard error,
// then the platform's immediate termination (no exit handler runs).

#include <source_location>
#include <string>
#include <string_view>

namespace tessaly {

// Writes "thread '<name>' stopped at <file>:<line>:<column>" and, on a line of
// its own, `message`, then terminates the process at once.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

// As above with the error's description: the message reads "<message>: <description>".
[[noreturn]] void fatal_stop(std::string_view message, std::string_view description,
                             std::source_location where = std::source_location::current());

// The report's text, exposed so the layout can be tested without dying.
[[nodiscard]] std::string format_fatal_report(std::string_view thread_name,
                                              std::source_location where,
                                              std::string_view message);

}  // namespace tessaly
