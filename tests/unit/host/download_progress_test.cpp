#include "host/download_progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tessaly::host {
namespace {

TEST(DownloadFigures, SizesInDecimalUnitsWithWholeRounding) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1.0 kB"},
      {1049, "1.0 kB"},
      {1050, "1.1 kB"},
      {99'949, "99.9 kB"},
      {99'950, "100 kB"},
      {999'499, "999 kB"},
      // Rounding up past the unit moves to the next one, never "1000 kB".
      {999'500, "1.0 MB"},
      {12'500'000, "12.5 MB"},
      {104'857'600, "105 MB"},
      {3'200'000'000, "3.2 GB"},
      {5'000'000'000'000'000'000ULL, "5000 PB"},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(format_size(bytes), expected);
  }
  EXPECT_EQ(format_progress(3'100'000, 10'000'000), "3.1 MB of 10.0 MB");
  EXPECT_EQ(format_progress(3'100'000, std::nullopt), "3.1 MB");
  EXPECT_EQ(format_speed(1'500'000.4), "1.5 MB/s");
}

TEST(DownloadFigures, TimeLeftRoundsUpToTheUnitShown) {
  const std::pair<double, std::string> cases[] = {
      {0.2, "1 second left"},
      {1.0, "1 second left"},
      {4.1, "5 seconds left"},
      {59.0, "59 seconds left"},
      {59.5, "1 minute left"},
      {61.0, "2 minutes left"},
      {3599.0, "1 hour left"},
      {3600.0, "1 hour left"},
      {3601.0, "1 hour 1 minute left"},
      {7500.0, "2 hours 5 minutes left"},
  };
  for (const auto& [seconds, expected] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(format_time_left(seconds), expected);
  }
}

TEST(TransferRate, SmoothsSamplesAndEstimatesTheRest) {
  TransferRate rate;
  rate.add(0.0, 0);
  EXPECT_FALSE(rate.bytes_per_second());
  rate.add(0.1, 100'000);  // too soon for a sample
  EXPECT_FALSE(rate.bytes_per_second());
  rate.add(1.0, 1'000'000);
  ASSERT_TRUE(rate.bytes_per_second());
  EXPECT_DOUBLE_EQ(*rate.bytes_per_second(), 1'000'000);
  // A burst moves the figure only part of the way.
  rate.add(2.0, 5'000'000);
  EXPECT_DOUBLE_EQ(*rate.bytes_per_second(), 0.3 * 4'000'000 + 0.7 * 1'000'000);
  EXPECT_DOUBLE_EQ(*rate.seconds_left(5'000'000, 6'900'000), 1'900'000 / 1'900'000.0);
  EXPECT_FALSE(rate.seconds_left(5'000'000, std::nullopt));
  EXPECT_FALSE(rate.seconds_left(6'900'000, 6'900'000));
  // Fewer bytes than before: the transfer started over, and its old speed means nothing.
  rate.add(3.0, 10);
  EXPECT_FALSE(rate.bytes_per_second());
}

TEST(UpdateThrottle, LetsAtMostOneUpdateThroughPerInterval) {
  UpdateThrottle throttle(0.25);
  int updates = 0;
  // The engine's reports, every millisecond for two seconds.
  for (int ms = 0; ms < 2000; ++ms) updates += throttle.due(ms / 1000.0) ? 1 : 0;
  EXPECT_EQ(updates, 8);
}

TEST(DescribeDownload, EachStateOffersItsOwnButtons) {
  DownloadSnapshot running{.name = "big.bin", .state = DownloadState::running, .done = 2'500'000,
                           .total = 10'000'000, .bytes_per_second = 500'000,
                           .seconds_left = 15.0, .failure = DownloadFailure::unknown, .note = {}};
  DownloadRow row = describe_download(running);
  EXPECT_EQ(row.progress_text, "2.5 MB of 10.0 MB");
  EXPECT_EQ(row.detail_text, "500 kB/s, 15 seconds left");
  EXPECT_EQ(row.fraction, 0.25);
  EXPECT_TRUE(row.shows_bar && row.can_cancel);
  EXPECT_FALSE(row.can_open || row.can_retry);

  DownloadSnapshot unknown_size = running;
  unknown_size.total.reset();
  unknown_size.bytes_per_second.reset();
  unknown_size.seconds_left.reset();
  row = describe_download(unknown_size);
  EXPECT_EQ(row.progress_text, "2.5 MB");
  EXPECT_EQ(row.detail_text, "Starting\u2026");
  EXPECT_FALSE(row.fraction);

  DownloadSnapshot finished = running;
  finished.state = DownloadState::finished;
  finished.done = 10'000'000;
  row = describe_download(finished);
  EXPECT_EQ(row.detail_text, "Finished, 10.0 MB");
  EXPECT_TRUE(row.can_open);
  EXPECT_FALSE(row.shows_bar || row.can_cancel || row.can_retry);
  finished.note = "Not opened: a Windows program";
  EXPECT_EQ(describe_download(finished).detail_text,
            "Finished, 10.0 MB. Not opened: a Windows program");

  DownloadSnapshot failed = running;
  failed.state = DownloadState::failed;
  failed.failure = DownloadFailure::connection;
  row = describe_download(failed);
  EXPECT_EQ(row.detail_text,
            "Failed: The connection to the server was lost before the file was complete.");
  EXPECT_TRUE(row.can_retry);
  EXPECT_FALSE(row.can_open || row.can_cancel || row.shows_bar);

  DownloadSnapshot cancelled = running;
  cancelled.state = DownloadState::cancelled;
  row = describe_download(cancelled);
  EXPECT_EQ(row.detail_text, "Cancelled");
  EXPECT_TRUE(row.can_retry);
}

}  // namespace
}  // namespace tessaly::host
