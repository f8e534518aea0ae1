#pragma once
// Moments of start-up, for the start-up benchmark only. With TESSALY_BENCH_STARTUP set in
// the environment, each moment is written to standard error as one line,
// "tessaly-startup <name> <steady clock in ns>"; without it nothing is written.

#include <string_view>

namespace tessaly::host {

void note_startup_moment(std::string_view name);

// For the typing benchmark only: with TESSALY_BENCH_KEYS set, each key press reaching the
// window is written as "tessaly-key press <realtime clock in ns>" (the clock the page's
// time origin counts on); without it nothing is written.
void note_key_press();

}  // namespace tessaly::host
