#pragma once
// What the downloads list says about one download: sizes, speed and time left in words a
// person reads at a glance, how often it may change, why a download failed, and which
// buttons its row offers. No toolkit here; the panel only shows what these rules give.

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly::host {

// "0 bytes", "1 byte", "850 bytes", "1.0 kB", "12.5 MB", "3.2 GB": decimal units, as the
// desktop's file manager counts them, one decimal below 100 and none above.
[[nodiscard]] std::string format_size(std::uint64_t bytes);

// "3.1 MB of 10.0 MB" when the total is known, else "3.1 MB".
[[nodiscard]] std::string format_progress(std::uint64_t done, std::optional<std::uint64_t> total);

// "1.5 MB/s".
[[nodiscard]] std::string format_speed(double bytes_per_second);

// "5 seconds left", "1 minute left", "2 hours 5 minutes left": rounded up to the unit
// shown, so a download never claims less time than it needs.
[[nodiscard]] std::string format_time_left(double seconds);

// The speed of a transfer from samples of (seconds since start, bytes so far), smoothed
// so that the figure does not jump with every packet.
class TransferRate {
 public:
  void add(double seconds, std::uint64_t bytes);
  // Nothing until the first full sampling interval has passed.
  [[nodiscard]] std::optional<double> bytes_per_second() const;
  // Nothing without a speed, a known total, or once the total is reached.
  [[nodiscard]] std::optional<double> seconds_left(std::uint64_t done,
                                                   std::optional<std::uint64_t> total) const;

 private:
  static constexpr double sample_interval = 0.5;  // seconds between rate samples
  static constexpr double weight_of_new = 0.3;    // of each sample in the smoothed figure
  std::optional<double> last_time_;
  std::uint64_t last_bytes_ = 0;
  std::optional<double> rate_;
};

// At most one update per interval: the engine reports progress for every few kilobytes,
// and redrawing the row that often would cost more than the download itself.
class UpdateThrottle {
 public:
  explicit UpdateThrottle(double interval_seconds = 0.25) : interval_(interval_seconds) {}
  // True when an update is due at `now` (seconds on any steady clock), and counts it.
  [[nodiscard]] bool due(double now);

 private:
  double interval_;
  std::optional<double> last_;
};

enum class DownloadState : std::uint8_t { running, finished, failed, cancelled };

enum class DownloadFailure : std::uint8_t {
  connection,   // the server or the network stopped before the file was whole
  no_space,     // the disk is full
  not_allowed,  // the folder may not be written
  cannot_save,  // any other trouble writing the file
  no_free_name, // every numbered alternative of the name is taken
  unknown,
};

// The reason, in plain words, for the row of a failed download.
[[nodiscard]] std::string failure_reason(DownloadFailure failure);

// One row of the list, as the user sees it.
struct DownloadRow {
  std::string name;
  std::string progress_text;  // sizes; empty once there is nothing to count
  std::string detail_text;    // speed and time left, the outcome, or the failure's reason
  std::optional<double> fraction;  // of the bar; none when the total is unknown (it pulses)
  bool shows_bar = false;
  bool can_cancel = false;
  bool can_open = false;       // open, and show in folder
  bool can_retry = false;
};

struct DownloadSnapshot {
  std::string name;
  DownloadState state = DownloadState::running;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::optional<double> bytes_per_second;
  std::optional<double> seconds_left;
  DownloadFailure failure = DownloadFailure::unknown;  // when failed
  std::string note;  // what became of the user's last action on the file, if it needs saying
};

[[nodiscard]] DownloadRow describe_download(const DownloadSnapshot& download);

// The badge over the closed panel: "" for none, else the number of running downloads.
[[nodiscard]] std::string running_badge(unsigned running);

}  // namespace tessaly::host
