// UTS 46 ToASCII from ICU: the platform step of domain to ASCII on Linux.

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <string>

#include "url/url_internal.hpp"

namespace tessaly::url {
namespace {

// One ICU UTS 46 processor; ICU documents it as immutable and safe to share between threads.
class Uts46 {
 public:
  explicit Uts46(std::uint32_t options) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(options, &status);
    if (U_SUCCESS(status)) idna_ = idna;
  }
  ~Uts46() {
    if (idna_ != nullptr) uidna_close(idna_);
  }
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;

  // Unicode ToASCII of UTF-8 `domain`; errors ICU reports outside `ignored_errors` fail it.
  [[nodiscard]] std::expected<std::string, ParseError> to_ascii(std::string_view domain,
                                                                std::uint32_t ignored_errors) const {
    const auto failure = std::unexpected(ParseError::domain_to_ascii);
    if (idna_ == nullptr || domain.size() > INT_MAX / 8) return failure;
    std::string output(domain.size() * 4 + 64, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna_, domain.data(), static_cast<int32_t>(domain.size()),
                                            output.data(), static_cast<int32_t>(output.size()),
                                            &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
      output.assign(static_cast<std::size_t>(length), '\0');
      info = UIDNA_INFO_INITIALIZER;
      status = U_ZERO_ERROR;
      length = uidna_nameToASCII_UTF8(idna_, domain.data(), static_cast<int32_t>(domain.size()),
                                      output.data(), static_cast<int32_t>(output.size()), &info,
                                      &status);
    }
    if (U_FAILURE(status) || length < 0) return failure;
    if ((info.errors & ~ignored_errors) != 0) return failure;
    output.resize(static_cast<std::size_t>(length));
    return output;
  }

 private:
  UIDNA* idna_ = nullptr;
};

constexpr std::uint32_t base_options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE;

// With CheckHyphens and VerifyDnsLength false, ICU still records these; they do not count.
constexpr std::uint32_t relaxed_ignored_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const Uts46& relaxed_uts46() {
  static const Uts46 instance(base_options);
  return instance;
}

const Uts46& strict_uts46() {
  static const Uts46 instance(base_options | UIDNA_USE_STD3_RULES);
  return instance;
}

}  // namespace

std::expected<std::string, ParseError> detail::uts46_to_ascii(std::string_view domain,
                                                              bool be_strict) {
  if (be_strict) return strict_uts46().to_ascii(domain, 0);
  auto converted = relaxed_uts46().to_ascii(domain, relaxed_ignored_errors);
  // ICU leaves a label it could not process in Unicode, but then it has reported an error.
  if (converted && !common::is_ascii(*converted)) return std::unexpected(ParseError::domain_to_ascii);
  return converted;
}

}  // namespace tessaly::url
