// The conformance cases that fail with the system's IDN conversion (IdnToAscii, the Windows
// build's domain to ASCII), as Wine answers them: idna_exceptions.json, read once.

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "known_exceptions.hpp"

namespace tessaly::url::test {

std::span<const KnownException> known_exceptions() {
  // The strings stay in `document` for the program's life; the list views them.
  static const nlohmann::json document = [] {
    std::ifstream file(TESSALY_URL_PLATFORM_EXCEPTIONS, std::ios::binary);
    if (!file) throw std::runtime_error("cannot read " TESSALY_URL_PLATFORM_EXCEPTIONS);
    return nlohmann::json::parse(file);
  }();
  static const std::vector<KnownException> listed = [] {
    std::vector<KnownException> cases;
    const nlohmann::json& reasons = document.at("reasons");
    for (const nlohmann::json& entry : document.at("cases")) {
      cases.push_back({entry.at(0).get_ref<const std::string&>(),
                       entry.at(1).get_ref<const std::string&>(),
                       reasons.at(entry.at(2).get_ref<const std::string&>())
                           .get_ref<const std::string&>()});
    }
    return cases;
  }();
  return listed;
}

Uts46Step uts46_step() noexcept { return Uts46Step::windows; }

}  // namespace tessaly::url::test
