#include "common/fatal_stop.hpp"

#include <string>

#include "common/fail_fast.hpp"
#include "common/process.hpp"

namespace tessaly {

std::string format_fatal_report(std::string_view thread_name, std::source_location where,
                                std::string_view message) {
  std::string report = "thread '";
  report += thread_name;
  report += "' stopped at ";
  report += where.file_name();
  report += ':';
  report += std::to_string(where.line());
  report += ':';
  report += std::to_string(where.column());
  report += ":\n";
  report += message;
  report += '\n';
  return report;
}

void fatal_stop(std::string_view message, std::source_location where) {
  common::write_standard_error(format_fatal_report(common::current_thread_name(), where, message));
  common::fail_fast();
}

void fatal_stop(std::string_view message, std::string_view description,
                std::source_location where) {
  std::string full(message);
  full += ": ";
  full += description;
  fatal_stop(full, where);
}

}  // namespace tessaly
