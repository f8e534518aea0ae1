#include "host/frame_requests.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tessaly::host {
namespace {

TEST(FrameRequests, DialogsNameTheFramesOwnSite) {
  struct Case {
    std::string_view origin;
    std::string_view label;
  };
  const Case cases[] = {
      {"https://evil.example", "evil.example"},
      {"https://app.tessaly.example", "app.tessaly.example"},
      {"https://evil.example:8443", "evil.example:8443"},
      {"http://evil.example:80", "evil.example"},
      {"https://xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"http://[::1]:8080", "[::1]:8080"},
      // Sandboxed and data: frames have no site; nothing may look like one.
      {"null", "An embedded page"},
      {"", "An embedded page"},
      {"tessaly-content://", "An embedded page"},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_label(c.origin), c.label) << c.origin;
}

TEST(FrameRequests, OnlyTheServiceOrAFrameTheUserActedInPrints) {
  struct Case {
    const char* what;
    std::optional<FrameNote> note;
    bool prints;
  };
  const Case cases[] = {
      {"the service", FrameNote{"https://app.tessaly.example", false}, true},
      {"the service's subdomain", FrameNote{"https://help.tessaly.example", false}, true},
      {"outside frame on its own", FrameNote{"https://evil.example", false}, false},
      {"outside frame the user clicked", FrameNote{"https://evil.example", true}, true},
      {"the service's name over plain http", FrameNote{"http://app.tessaly.example", false}, false},
      {"lookalike", FrameNote{"https://tessaly.example.evil.example", false}, false},
      {"sandboxed frame", FrameNote{"null", false}, false},
      {"frame unknown", std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_print(c.note, "tessaly.example"), c.prints) << c.what;
}

TEST(FrameRequests, TheUserMaySilenceAPagesDialogsFromTheSecondOn) {
  using Step = DialogSeries::Step;
  DialogSeries series;
  EXPECT_EQ(series.next(), Step::show);
  EXPECT_EQ(series.next(), Step::show_with_silence);
  EXPECT_EQ(series.next(), Step::show_with_silence);
  series.silence();
  EXPECT_EQ(series.next(), Step::answer_at_once);
  EXPECT_EQ(series.next(), Step::answer_at_once);
  // Another document starts over.
  series.new_page();
  EXPECT_EQ(series.next(), Step::show);
  EXPECT_EQ(series.next(), Step::show_with_silence);
}

}  // namespace
}  // namespace tessaly::host
