#include "host/download_origin.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessaly::host
