#include "host/user_locale.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tessaly::host {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// ISO 639 codes: two or three letters (the C library's locales use both).
bool is_language(std::string_view text) {
  return (text.size() == 2 || text.size() == 3) && std::ranges::all_of(text, is_ascii_alpha);
}

// ISO 3166 alpha-2 or a UN M.49 area of three digits.
bool is_territory(std::string_view text) {
  return (text.size() == 2 && std::ranges::all_of(text, is_ascii_alpha)) ||
         (text.size() == 3 && std::ranges::all_of(text, is_ascii_digit));
}

// The C library's locale modifiers that BCP 47 can say: a script (subtag after the
// language) or a registered variant (subtag at the end). Others, such as "euro", name
// no difference in language and are dropped.
struct ModifierMeaning {
  std::string_view modifier;
  std::string_view script;
  std::string_view variant;
};
constexpr std::array modifier_meanings{
    ModifierMeaning{"latin", "Latn", ""},     ModifierMeaning{"cyrillic", "Cyrl", ""},
    ModifierMeaning{"devanagari", "Deva", ""}, ModifierMeaning{"valencia", "", "valencia"},
};

}  // namespace

std::optional<std::string> language_tag_from_locale(std::string_view locale) {
  std::string_view modifier;
  if (const auto at = locale.find('@'); at != std::string_view::npos) {
    modifier = locale.substr(at + 1);
    locale = locale.substr(0, at);
  }
  if (const auto dot = locale.find('.'); dot != std::string_view::npos) {
    locale = locale.substr(0, dot);
  }
  std::string_view territory;
  if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
    territory = locale.substr(underscore + 1);
    locale = locale.substr(0, underscore);
    if (!is_territory(territory)) return std::nullopt;
  }
  // "C" and "POSIX" fail here too: neither is a language code.
  if (!is_language(locale)) return std::nullopt;

  const auto meaning = std::ranges::find(modifier_meanings, to_lower(modifier),
                                         &ModifierMeaning::modifier);
  std::string tag = to_lower(locale);
  if (meaning != modifier_meanings.end() && !meaning->script.empty()) {
    tag += '-';
    tag += meaning->script;
  }
  if (!territory.empty()) {
    tag += '-';
    tag += to_upper(territory);
  }
  if (meaning != modifier_meanings.end() && !meaning->variant.empty()) {
    tag += '-';
    tag += meaning->variant;
  }
  return tag;
}

std::optional<std::string> user_language_tag(const EnvironmentLookup& environment) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::optional<std::string> value = environment(name);
    if (value && !value->empty()) return language_tag_from_locale(*value);
  }
  return std::nullopt;
}

std::string engine_language_tag(const EnvironmentLookup& environment) {
  return user_language_tag(environment).value_or("en-US");
}

std::string spell_checking_language(std::string_view language_tag) {
  std::string name(language_tag);
  std::ranges::replace(name, '-', '_');
  return name;
}

}  // namespace tessaly::host
