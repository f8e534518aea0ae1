#include "manifest/semver.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/text.hpp"

namespace tessaly::manifest {
namespace {

// [0-9A-Za-z-]; ASCII only, whatever the locale.
bool is_identifier_char(char c) noexcept { return common::is_ascii_alphanumeric(c) || c == '-'; }

bool all_digits(std::string_view text) noexcept {
  return std::ranges::all_of(text, common::is_ascii_digit);
}

// <numeric identifier>: "0" or digits without a leading zero.
bool is_numeric_identifier(std::string_view text) noexcept {
  return !text.empty() && all_digits(text) && (text.size() == 1 || text.front() != '0');
}

std::expected<std::uint64_t, SemverError> parse_version_core_number(std::string_view text) {
  if (!is_numeric_identifier(text)) return std::unexpected(SemverError::malformed);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::unexpected(SemverError::number_too_large);
  if (error != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(SemverError::malformed);
  }
  return value;
}

// Splits a dot-separated list of identifiers; none may be empty. Pre-release numeric
// identifiers must not have leading zeros; build identifiers may.
std::optional<std::vector<std::string>> split_identifiers(std::string_view text,
                                                          bool is_prerelease) {
  std::vector<std::string> identifiers;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view identifier = text.substr(0, dot);
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
      return std::nullopt;
    }
    if (is_prerelease && all_digits(identifier) && !is_numeric_identifier(identifier)) {
      return std::nullopt;
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (const std::string& identifier : identifiers) {
    if (!text.empty()) text += '.';
    text += identifier;
  }
  return text;
}

// Numeric identifiers compare as numbers (by length first: they have no leading zeros,
// and may be longer than any integer type), and sort before alphanumeric ones, which
// compare in ASCII order.
std::strong_ordering compare_identifier(std::string_view left, std::string_view right) {
  const bool left_numeric = all_digits(left);
  const bool right_numeric = all_digits(right);
  if (left_numeric && right_numeric) {
    if (left.size() != right.size()) return left.size() <=> right.size();
    return left.compare(right) <=> 0;
  }
  if (left_numeric != right_numeric) {
    return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return left.compare(right) <=> 0;
}

}  // namespace

std::string_view describe(SemverError error) noexcept {
  switch (error) {
    case SemverError::malformed:
      return "not a semantic version";
    case SemverError::number_too_large:
      return "version number too large";
  }
  return "unknown error";
}

std::expected<SemanticVersion, SemverError> SemanticVersion::parse(std::string_view text) {
  SemanticVersion version;

  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    auto build = split_identifiers(text.substr(plus + 1), false);
    if (!build) return std::unexpected(SemverError::malformed);
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The core holds no "-", so the first one starts the pre-release.
  const std::size_t hyphen = text.find('-');
  if (hyphen != std::string_view::npos) {
    auto prerelease = split_identifiers(text.substr(hyphen + 1), true);
    if (!prerelease) return std::unexpected(SemverError::malformed);
    version.prerelease = std::move(*prerelease);
    text = text.substr(0, hyphen);
  }

  std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = i < 2 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::unexpected(SemverError::malformed);
    auto number = parse_version_core_number(text.substr(0, dot));
    if (!number) return std::unexpected(number.error());
    *parts[i] = *number;
    text.remove_prefix(i < 2 ? dot + 1 : dot);
  }
  return version;
}

std::string SemanticVersion::to_string() const {
  std::string text = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!prerelease.empty()) text += '-' + join(prerelease);
  if (!build.empty()) text += '+' + join(build);
  return text;
}

std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = left.major <=> right.major; order != 0) return order;
  if (auto order = left.minor <=> right.minor; order != 0) return order;
  if (auto order = left.patch <=> right.patch; order != 0) return order;
  // A pre-release version has lower precedence than the release itself.
  if (left.prerelease.empty() != right.prerelease.empty()) {
    return left.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t common = std::min(left.prerelease.size(), right.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(left.prerelease[i], right.prerelease[i]); order != 0) {
      return order;
    }
  }
  return left.prerelease.size() <=> right.prerelease.size();
}

}  // namespace tessaly::manifest
