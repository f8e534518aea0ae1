#pragma once
// The user's language, as the engine and the pages see it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::host {

// Reads one variable of the process environment: nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The BCP 47 tag (RFC 5646) of a POSIX locale name "language[_territory][.codeset][@modifier]":
// "de_DE.UTF-8" -> "de-DE", "sr_RS@latin" -> "sr-Latn-RS", "ca_ES@valencia" ->
// "ca-ES-valencia". Nothing for "C" and "POSIX", which name no language, nor for a name
// of another shape.
[[nodiscard]] std::optional<std::string> language_tag_from_locale(std::string_view locale);

// The tag of the locale that governs the user's messages: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty, as the C library chooses it.
[[nodiscard]] std::optional<std::string> user_language_tag(const EnvironmentLookup& environment);

// The language the engine is given: the user's, or, under the C locale (whose messages are
// the untranslated American English ones), "en-US". Left to itself the engine would send
// the locale's name, "C", which is no language tag at all.
[[nodiscard]] std::string engine_language_tag(const EnvironmentLookup& environment);

// The spell checker's name for the dictionary of a language tag: the tag's subtags joined
// with underscores ("en-US" -> "en_US", "sr-Latn-RS" -> "sr_Latn_RS"), as the system's
// dictionaries are named. Where no dictionary has the whole name, the checker falls back
// to the language alone.
[[nodiscard]] std::string spell_checking_language(std::string_view language_tag);

}  // namespace tessaly::host
