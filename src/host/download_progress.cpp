/*
 * Turns raw download figures into the words, bar fraction and buttons of one downloads-list row.
 * Sizes, speeds and progress all go through format_size, which picks the smallest decimal unit
 * whose rounded value stays under 1000. TransferRate keeps the last accepted time and byte count
 * and folds each interval's speed into a smoothed rate, and seconds_left divides the remaining
 * bytes by that rate. describe_download takes figures the caller has already computed and chooses
 * the texts and flags by state. UpdateThrottle separately limits how often a caller acts on
 * progress.
 */
#include "host/download_progress.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessaly::host {
namespace {

// Tenths rounded half up, in whole numbers only: the figures read the same whatever the
// process's locale says about decimal separators.
std::string with_one_decimal(std::uint64_t tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string format_size(std::uint64_t bytes) {
  // Below 1000 the exact count is shown, with "byte" only for 1.
  if (bytes < 1000) return counted(bytes, "byte", "bytes");
  constexpr std::array units{"kB", "MB", "GB", "TB", "PB"};
  std::uint64_t unit_size = 1000;
  for (std::size_t unit = 0; unit < units.size(); ++unit, unit_size *= 1000) {
    const bool last = unit + 1 == units.size();
    // The value in tenths of the unit, rounded half up.
    const std::uint64_t tenths =
        (bytes / unit_size) * 10 + ((bytes % unit_size) * 10 + unit_size / 2) / unit_size;
    // Fewer than 1000 tenths means below 100.0, shown with one decimal. For example, 12,345,678
    // bytes is 123457 tenths of a kB, which is too many. In MB it is 120 + (3,456,780 + 500,000) /
    // 1,000,000 = 123 tenths, shown as "12.3 MB".
    if (tenths < 1000) return with_one_decimal(tenths) + " " + units[unit];
    // Rounding can carry a value into the next unit. 99,950 bytes reach 1000 tenths but only 100
    // whole kB, so they show as "100 kB". 999,600 bytes round to 1000 whole kB, so the loop moves
    // on and prints "1.0 MB".
    const std::uint64_t whole = (bytes + unit_size / 2) / unit_size;
    if (whole < 1000 || last) return std::to_string(whole) + " " + units[unit];
  }
  return {};  // not reached: the last unit takes every size
}

std::string format_progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  if (!total) return format_size(done);
  return format_size(done) + " of " + format_size(*total);
}

std::string format_speed(double bytes_per_second) {
  // A rate at or below zero, or NaN (for which the comparison is false), shows as 0 bytes/s.
  const double rounded = std::round(bytes_per_second);
  return format_size(rounded > 0 ? static_cast<std::uint64_t>(rounded) : 0) + "/s";
}

std::string format_time_left(double seconds) {
  // Anything under a second, including zero or a negative value, shows as 1 second. Seconds round
  // up, so 59.5 becomes 60 and falls through to "1 minute left".
  const auto whole_seconds = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 1.0)));
  if (whole_seconds < 60) return counted(whole_seconds, "second", "seconds") + " left";
  // Minutes round up too: 61 seconds give 2 minutes, and 3601 seconds give 61 minutes, shown as "1
  // hour 1 minute left".
  const std::uint64_t minutes = (whole_seconds + 59) / 60;
  if (minutes < 60) return counted(minutes, "minute", "minutes") + " left";
  const std::uint64_t hours = minutes / 60;
  const std::uint64_t rest = minutes % 60;
  std::string text = counted(hours, "hour", "hours");
  if (rest != 0) text += " " + counted(rest, "minute", "minutes");
  return text + " left";
}

void TransferRate::add(double seconds, std::uint64_t bytes) {
  if (!last_time_ || bytes < last_bytes_) {
    // The first sample, or a transfer that started over: nothing to compare with.
    last_time_ = seconds;
    last_bytes_ = bytes;
    rate_.reset();
    return;
  }
  const double elapsed = seconds - *last_time_;
  // A sample that comes too early is skipped without moving the baseline, so bytes add up until
  // half a second has passed since the last accepted sample. A time earlier than that sample is
  // skipped too.
  if (elapsed < sample_interval) return;
  const double sample = static_cast<double>(bytes - last_bytes_) / elapsed;
  // The rate is an exponential average: from 1000 with a new sample of 2000, it becomes 0.3 × 2000
  // + 0.7 × 1000 = 1300.
  rate_ = rate_ ? weight_of_new * sample + (1 - weight_of_new) * *rate_ : sample;
  last_time_ = seconds;
  last_bytes_ = bytes;
}

std::optional<double> TransferRate::bytes_per_second() const { return rate_; }

std::optional<double> TransferRate::seconds_left(std::uint64_t done,
                                                 std::optional<std::uint64_t> total) const {
  if (!rate_ || *rate_ <= 0 || !total || done >= *total) return std::nullopt;
  return static_cast<double>(*total - done) / *rate_;
}

bool UpdateThrottle::due(double now) {
  // The first call is always due. A refused call does not move the mark, so the interval runs from
  // the last due call.
  if (last_ && now - *last_ < interval_) return false;
  last_ = now;
  return true;
}

std::string failure_reason(DownloadFailure failure) {
  switch (failure) {
    case DownloadFailure::connection:
      return "The connection to the server was lost before the file was complete.";
    case DownloadFailure::no_space:
      return "There is not enough free space on the disk.";
    case DownloadFailure::not_allowed:
      return "The folder cannot be written to.";
    case DownloadFailure::cannot_save:
      return "The file could not be saved.";
    case DownloadFailure::no_free_name:
      return "There is no free name for the file in the folder.";
    case DownloadFailure::unknown:
      break;
  }
  return "Something went wrong.";
}

DownloadRow describe_download(const DownloadSnapshot& download) {
  DownloadRow row;
  row.name = download.name;
  switch (download.state) {
    case DownloadState::running:
      row.progress_text = format_progress(download.done, download.total);
      if (download.bytes_per_second) {
        row.detail_text = format_speed(*download.bytes_per_second);
        if (download.seconds_left) row.detail_text += ", " + format_time_left(*download.seconds_left);
      } else {
        row.detail_text = "Starting\u2026";
      }
      // A total of 0 gives no fraction, and a done count beyond the total is clamped to a full
      // bar.
      if (download.total && *download.total > 0) {
        row.fraction = std::min(1.0, static_cast<double>(download.done) /
                                         static_cast<double>(*download.total));
      }
      row.shows_bar = true;
      row.can_cancel = true;
      break;
    case DownloadState::finished:
      row.detail_text = "Finished, " + format_size(download.done);
      row.can_open = true;
      break;
    case DownloadState::failed:
      row.detail_text = "Failed: " + failure_reason(download.failure);
      row.can_retry = true;
      break;
    case DownloadState::cancelled:
      row.detail_text = "Cancelled";
      row.can_retry = true;
      break;
  }
  if (!download.note.empty()) row.detail_text += ". " + download.note;
  return row;
}

std::string running_badge(unsigned running) {
  return running == 0 ? std::string() : std::to_string(running);
}

}  // namespace tessaly::host
