#pragma once
// Process-level services of the platform that the portable core uses before any window
// exists: the names of threads for fatal reports, the standard error stream, the program's
// own file and the process environment.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::common {

// The calling thread's name for reports: "main" on the main thread, the name given to a
// thread of our own, "<unnamed>" otherwise.
[[nodiscard]] std::string current_thread_name();

// Writes all of `text` to the standard error stream at once, unbuffered, so that nothing
// is lost when the process ends right after. Errors are ignored: there is nowhere to
// report them.
void write_standard_error(std::string_view text) noexcept;

// The full path of the running program's executable; none when the system cannot say.
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

// Sets the process environment variable `name` to `value` (UTF-8). The error is the
// system's reason.
[[nodiscard]] std::expected<void, std::string> set_environment_variable(std::string_view name,
                                                                        std::string_view value);

}  // namespace tessaly::common
