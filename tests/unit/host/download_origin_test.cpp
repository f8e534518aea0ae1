#include "host/download_origin.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessaly::host {
namespace {

TEST(DownloadAskedByService, TellsTheAskingOriginFromTheBestEvidence) {
  struct Case {
    const char* download;
    const char* referrer;
    bool service;
  };
  const Case cases[] = {
      // The service's own pages, whatever they download.
      {"https://app.tessaly.example/files/a.pdf", "https://app.tessaly.example/inbox", true},
      {"https://cdn.outside.example/a.pdf", "https://app.tessaly.example/inbox", true},
      {"https://files.tessaly.example/a.pdf", "", true},
      {"data:text/plain,hi", "https://deep.sub.tessaly.example/x", true},
      {"tessaly-content://localhost/report.csv", "", true},
      // A blob: address names the document that made it, whatever the referrer says.
      {"blob:https://app.tessaly.example/0b1c", "", true},
      {"blob:https://outside.example/0b1c", "https://app.tessaly.example/inbox", false},
      // An outside frame, with or without its referrer.
      {"https://outside.example/a.bin", "https://outside.example/frame", false},
      {"https://outside.example/a.bin", "", false},
      {"https://app.tessaly.example/a.bin", "https://outside.example/frame", false},
      // Names that only look like the service's.
      {"https://tessaly.example.evil.example/a.bin", "", false},
      {"https://eviltessaly.example/a.bin", "", false},
      // Nothing to tell it by: refused without a user action.
      {"data:text/plain,hi", "", false},
      {"not a url", "", false},
      {"https://app.tessaly.example/a.bin", "garbage", false},
  };
  for (const auto& [download, referrer, service] : cases) {
    SCOPED_TRACE(std::string(download) + " from " + referrer);
    EXPECT_EQ(download_asked_by_service(download, referrer, "tessaly.example", true,
                                        "tessaly-content"),
              service);
  }
}

// Whoever answers on the network answers plain http: it is the service's only for a service
// whose own address is http.
TEST(DownloadAskedByService, PlainHttpIsTheServicesOnlyWhenTheServiceIsPlainHttp) {
  struct Case {
    const char* download;
    const char* referrer;
  };
  const Case cases[] = {
      {"http://app.tessaly.example/run.sh", ""},
      {"https://app.tessaly.example/run.sh", "http://app.tessaly.example/inbox"},
      {"blob:http://app.tessaly.example/0b1c", ""},
  };
  for (const auto& [download, referrer] : cases) {
    SCOPED_TRACE(std::string(download) + " from " + referrer);
    EXPECT_FALSE(download_asked_by_service(download, referrer, "tessaly.example", true,
                                           "tessaly-content"));
    EXPECT_TRUE(download_asked_by_service(download, referrer, "tessaly.example", false,
                                          "tessaly-content"));
  }
}

TEST(AddressInsideDomain, OnlyWebAddressesOnTheDomainOrBelow) {
  EXPECT_TRUE(address_inside_domain("https://tessaly.example/a", "tessaly.example"));
  EXPECT_TRUE(address_inside_domain("http://APP.Tessaly.example/a", "tessaly.example"));
  EXPECT_FALSE(address_inside_domain("https://nottessaly.example/a", "tessaly.example"));
  EXPECT_FALSE(address_inside_domain("https://tessaly.example.com/a", "tessaly.example"));
  EXPECT_FALSE(address_inside_domain("ftp://tessaly.example/a", "tessaly.example"));
  EXPECT_FALSE(address_inside_domain("https://tessaly.example/a", ""));
}

// An export the service's hidden frame asks for, answered by a redirect to another site's
// storage: the download is the frame's document's, and the click that started it counts.
TEST(DownloadAskers, ARedirectKeepsTheAskerAndTheUserActionOfTheNavigationItContinues) {
  DownloadAskers askers;
  askers.note({.id = 7,
               .address = "https://app.tessaly.example/export",
               .asker = "https://app.tessaly.example/inbox",
               .user_action = true});
  askers.note({.id = 8, .address = "https://outside.example/frame", .asker = "https://outside.example/"});
  const auto& redirect =
      askers.note(
          {.id = 7, .address = "https://storage.example/x.csv", .asker = {}, .redirected = true});
  EXPECT_EQ(redirect.asker, "https://app.tessaly.example/inbox");
  EXPECT_TRUE(redirect.user_action);
  EXPECT_EQ(askers.asker_of("https://storage.example/x.csv"), "https://app.tessaly.example/inbox");

  // What the engine says of a redirect itself stands; another navigation's never passes on.
  EXPECT_EQ(askers
                .note({.id = 7,
                       .address = "https://b.example/",
                       .asker = "https://a.example/",
                       .redirected = true})
                .asker,
            "https://a.example/");
  const auto& unrelated =
      askers.note({.id = 9, .address = "https://c.example/", .asker = {}, .redirected = true});
  EXPECT_EQ(unrelated.asker, "");
  EXPECT_FALSE(unrelated.user_action);
}

TEST(DownloadAskers, TheNewestNavigationToAnAddressNamesItsAskerAndOldOnesAreForgotten) {
  DownloadAskers askers;
  askers.note({.id = 1, .address = "https://files.example/a.bin", .asker = "https://app.tessaly.example/"});
  askers.note({.id = 2, .address = "https://files.example/a.bin", .asker = "https://outside.example/"});
  EXPECT_EQ(askers.asker_of("https://files.example/a.bin"), "https://outside.example/");
  EXPECT_EQ(askers.asker_of("https://files.example/other.bin"), "");

  for (std::uint64_t id = 10; id < 10 + DownloadAskers::kept; ++id) {
    askers.note({.id = id,
                 .address = "https://files.example/" + std::to_string(id),
                 .asker = "https://x.example/"});
  }
  EXPECT_EQ(askers.asker_of("https://files.example/a.bin"), "");
  EXPECT_EQ(askers.asker_of("https://files.example/10"), "https://x.example/");
}

}  // namespace
}  // namespace tessaly::host
