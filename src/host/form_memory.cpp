/*
 * Keeps values the user sent in a site's form fields, offers them back as suggestions, and stores
 * them as a versioned JSON file. Free functions decide which fields and values may be kept and
 * which origin a frame's entries belong under. FormMemory::open reads and checks the file,
 * replacing a refused one with an empty store. remember, remember_send and forget each go through
 * change_on_disk, which takes the file lock, rereads the file, applies add or an erasure, and
 * saves only when something changed. Each entry carries a use count and a stamp from a store-wide
 * counter; eviction drops the least recently used, and suggestions sort by uses, then recency.
 */
#include "host/form_memory.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "common/durable_file.hpp"
#include "common/text.hpp"
#include "url/url.hpp"

namespace tessaly::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file carrying any other version number is refused by parse_form_memory.
constexpr int file_version = 1;
// Far above what the limits allow (1000 entries of a few hundred bytes): anything larger
// was not written by this program and is not read into memory.
constexpr std::uintmax_t largest_file = 4u * 1024u * 1024u;

// The empty string stands for a field without a type attribute; types are compared after ASCII
// lowercasing.
constexpr std::array remembered_types = {std::string_view{""}, std::string_view{"text"},
                                         std::string_view{"search"}, std::string_view{"email"},
                                         std::string_view{"tel"}, std::string_view{"url"}};

// The autocomplete tokens that keep a field's entries out: the page asks for no memory,
// or the field holds a secret or a card's details.
bool purpose_is_private(std::string_view token) {
  // A single test covers every token that starts with "cc-".
  return token == "off" || token == "one-time-code" || token == "current-password" ||
         token == "new-password" || token.starts_with("cc-");
}

bool same_field(const FormMemory::Entry& entry, std::string_view site, std::string_view field) {
  return entry.site == site && entry.field == field;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return common::ascii_lowercase(a) == common::ascii_lowercase(b);
  });
}

bool more_wanted(const FormMemory::Entry& a, const FormMemory::Entry& b) {
  if (a.uses != b.uses) return a.uses > b.uses;
  return a.last_used > b.last_used;
}

bool text_within(const json& value, std::size_t limit, bool may_be_empty = false) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() <= limit && (may_be_empty || !text.empty()) && common::is_valid_utf8(text);
}

bool is_count(const json& value) { return value.is_number_unsigned(); }

}  // namespace

bool field_is_remembered(const FormField& field) {
  const std::string type = common::ascii_lowercase(field.type);
  if (std::ranges::find(remembered_types, std::string_view(type)) == remembered_types.end()) {
    return false;
  }
  if (field.name.empty()) return false;
  // Tokens are separated by ASCII whitespace and compared without case.
  std::istringstream tokens(common::ascii_lowercase(field.autocomplete));
  std::string token;
  // One private token anywhere blocks the field, so "shipping off" is not remembered.
  while (tokens >> token) {
    if (purpose_is_private(token)) return false;
  }
  return true;
}

namespace {

// The digits of `value` when it is digits alone, with single spaces or dashes between
// groups; else "".
std::string grouped_digits(std::string_view value) {
  std::string digits;
  // Starting as if just after a separator refuses a leading space or dash. Ending just after one
  // refuses a trailing separator and also an empty value. For example, "1234 5678-9012" gives
  // "123456789012", while "12  34" gives "".
  bool after_separator = true;  // no separator first, none twice
  for (const char c : value) {
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      after_separator = false;
    } else if ((c == ' ' || c == '-') && !after_separator) {
      after_separator = true;
    } else {
      return {};
    }
  }
  return after_separator ? std::string{} : digits;
}

bool passes_luhn(std::string_view digits) {
  int sum = 0;
  bool doubled = false;
  // Starting from the rightmost digit, every second digit is doubled and reduced by 9 when above
  // 9. "18" sums 8 + 2 = 10 and passes; "19" sums 9 + 2 = 11 and fails.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    int digit = *it - '0';
    if (doubled) {
      digit *= 2;
      if (digit > 9) digit -= 9;
    }
    sum += digit;
    doubled = !doubled;
  }
  return sum % 10 == 0;
}

}  // namespace

bool value_is_remembered(std::string_view value, bool beside_password) {
  const auto first = value.find_first_not_of(" \t\n\r\f");
  if (first == std::string_view::npos) return true;  // nothing to keep anyway
  // Surrounding whitespace is trimmed before the tests, so a padded card number is still
  // recognised.
  value = value.substr(first, value.find_last_not_of(" \t\n\r\f") - first + 1);
  const std::string digits = grouped_digits(value);
  if (digits.size() >= 13 && digits.size() <= 19 && passes_luhn(digits)) return false;
  // A value of 4 to 8 digits is dropped only when the form also had a password field; "123456" in
  // any other form is kept.
  if (beside_password && digits.size() >= 4 && digits.size() <= 8) return false;
  return true;
}

std::string form_site(std::string_view origin, std::string_view domain) {
  const auto parsed = url::parse(origin);
  // Plain http never, whatever the service's own address: what is typed there may have
  // been put there by anyone on the way.
  if (!parsed || !url::is_service_address(*parsed, domain, /*https_only=*/true)) return {};
  // An origin, not any address on the site.
  std::string site = parsed->origin().serialization();
  // Any input that is not already exactly the serialized origin, such as one with a path, gives ""
  // rather than being reduced to its origin.
  if (site != origin) return {};
  return site;
}

std::expected<std::vector<FormMemory::Entry>, std::string> parse_form_memory(
    std::string_view text, const FormMemory::Limits& limits) {
  // With exceptions turned off, a parse error comes back as a discarded value instead of a throw.
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected("not JSON");
  if (!document.is_object()) return std::unexpected("not an object");
  // Each key is tested with contains first because operator[] on a const json requires the key to
  // exist.
  if (!document.contains("version") || document["version"] != file_version) {
    return std::unexpected("not a version this program writes");
  }
  if (!document.contains("entries") || !document["entries"].is_array()) {
    return std::unexpected("no list of entries");
  }
  const json& listed = document["entries"];
  // The count is checked before reserving, so an oversized list is refused before any allocation
  // is made for it.
  if (listed.size() > limits.entries) return std::unexpected("more entries than allowed");
  std::vector<FormMemory::Entry> entries;
  entries.reserve(listed.size());
  for (const json& item : listed) {
    // One bad entry refuses the whole file rather than being skipped, and open then starts the
    // store empty.
    if (!item.is_object() || !item.contains("site") || !item.contains("field") ||
        !item.contains("value") || !item.contains("uses") || !item.contains("last") ||
        !text_within(item["site"], limits.site_bytes) ||
        !text_within(item["field"], limits.name_bytes) ||
        !text_within(item["value"], limits.value_bytes) || !is_count(item["uses"]) ||
        !is_count(item["last"])) {
      return std::unexpected("an entry that is not one");
    }
    entries.push_back({item["site"].get<std::string>(), item["field"].get<std::string>(),
                       item["value"].get<std::string>(), item["uses"].get<std::uint64_t>(),
                       item["last"].get<std::uint64_t>()});
  }
  return entries;
}

namespace {

// What `file` holds: its entries (none when there is no file), or why it is refused.
std::expected<std::vector<FormMemory::Entry>, std::string> read_store(
    const fs::path& file, const FormMemory::Limits& limits) {
  auto text = common::read_profile_file(file, largest_file, "store");
  if (!text) return std::unexpected(std::move(text.error()));
  // No file yet gives an empty store, not a refusal.
  if (!*text) return {};  // nothing yet
  return parse_form_memory(**text, limits);
}

}  // namespace

FormMemory FormMemory::open(fs::path file, Limits limits, std::string* problem) {
  FormMemory memory(std::move(file), limits);
  auto lock = common::FileLock::acquire(common::lock_file_for(memory.file_));
  auto entries = read_store(memory.file_, limits);
  if (entries) {
    memory.take_entries(std::move(*entries));
    return memory;
  }
  // Started again empty: what the file held cannot be trusted, and a store that stays
  // damaged would be refused at every start.
  if (problem != nullptr) *problem = entries.error();
  std::error_code error;
  // symlink_status does not follow links, so a directory or link at the path is removed, letting
  // save write a plain file there. Errors from these calls go into error and are not reported.
  if (!fs::is_regular_file(fs::symlink_status(memory.file_, error))) {
    fs::remove_all(memory.file_, error);
  }
  // A failed save is appended to the reason after "; ".
  if (auto saved = memory.save(); !saved && problem != nullptr) {
    *problem += "; " + saved.error();
  }
  return memory;
}

void FormMemory::take_entries(std::vector<Entry> entries) {
  entries_ = std::move(entries);
  // The counter is raised to the largest stored stamp and never lowered, so each later stamp is
  // above every entry read.
  for (const Entry& entry : entries_) clock_ = std::max(clock_, entry.last_used);
}

template <typename Change>
std::expected<void, std::string> FormMemory::change_on_disk(Change change) {
  auto lock = common::FileLock::acquire(common::lock_file_for(file_));
  if (!lock) return std::unexpected(lock.error());
  // Another program on the profile may have changed the file since this one read it. A
  // file damaged since is replaced by what this program holds.
  if (auto entries = read_store(file_, limits_)) take_entries(std::move(*entries));
  // When the change reports nothing changed, the file is left untouched and the call succeeds.
  if (!change()) return {};
  return save();
}

std::expected<FormMemory::Send, std::string> FormMemory::remember_send(
    std::string_view site, std::span<const SentField> fields,
    std::chrono::steady_clock::time_point now) {
  auto sends = sends_.find(site);
  if (sends == sends_.end()) sends = sends_.emplace(std::string(site), 0).first;
  auto& times = sends->second;
  while (!times.empty() && now - times.front() >= std::chrono::minutes(1)) times.pop_front();
  // The window is kept in memory, per object; times a minute or more old have already left it.
  // With the default of 5, a sixth send within 60 seconds is too_often, and that send is not
  // recorded itself.
  if (times.size() >= limits_.sends_per_minute) return Send::too_often;
  times.push_back(now);

  // One password field, now or earlier, marks the whole form as beside a password for the
  // one-time-code test.
  const bool beside_password = std::ranges::any_of(fields, [](const SentField& sent) {
    return sent.was_password || common::ascii_lowercase(sent.field.type) == "password";
  });
  std::vector<const SentField*> kept;
  for (const SentField& sent : fields) {
    // A field that was ever a password is never kept, whatever its current type.
    if (!sent.was_password && field_is_remembered(sent.field) &&
        value_is_remembered(sent.value, beside_password)) {
      kept.push_back(&sent);
    }
  }
  // A send with nothing to keep still counts against the site's rate and does not touch the file.
  if (kept.empty()) return Send::remembered;
  auto saved = change_on_disk([&] {
    bool changed = false;
    // |= rather than || so every kept field is added, even after an earlier one has already
    // changed the store.
    for (const SentField* sent : kept) changed |= add(site, sent->field.name, sent->value);
    return changed;
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return Send::remembered;
}

std::expected<void, std::string> FormMemory::remember(std::string_view site,
                                                      std::string_view field,
                                                      std::string_view value) {
  return change_on_disk([&] { return add(site, field, value); });
}

bool FormMemory::add(std::string_view site, std::string_view field, std::string_view value) {
  if (site.empty() || site.size() > limits_.site_bytes || field.empty() ||
      field.size() > limits_.name_bytes || value.size() > limits_.value_bytes ||
      !common::is_valid_utf8(site) || !common::is_valid_utf8(field) ||
      !common::is_valid_utf8(value)) {
    return false;
  }
  // Blank values are refused here as well, since value_is_remembered lets them through.
  if (value.find_first_not_of(" \t\n\r\f") == std::string_view::npos) return false;
  auto known = std::ranges::find_if(entries_, [&](const Entry& entry) {
    return same_field(entry, site, field) && entry.value == value;
  });
  // The same value, compared exactly including case, only bumps its uses and stamp, so it needs no
  // room.
  if (known != entries_.end()) {
    ++known->uses;
    known->last_used = ++clock_;
    return true;
  }
  if (!make_room(site, field)) return false;
  entries_.push_back({std::string(site), std::string(field), std::string(value), 1, ++clock_});
  return true;
}

bool FormMemory::make_room(std::string_view site, std::string_view field) {
  const auto drop_oldest = [&](auto&& among) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (among(*it) && (oldest == entries_.end() || it->last_used < oldest->last_used)) {
        oldest = it;
      }
    }
    if (oldest == entries_.end()) return false;
    entries_.erase(oldest);
    return true;
  };
  const auto in_field = [&](const Entry& entry) { return same_field(entry, site, field); };
  const auto in_site = [&](const Entry& entry) { return entry.site == site; };
  // At most one entry is dropped for the field limit and one for the site limit. With 50 per field
  // and a field already at 50, its oldest goes, and the new entry brings it back to 50.
  if (static_cast<std::size_t>(std::ranges::count_if(entries_, in_field)) >=
      limits_.entries_per_field) {
    drop_oldest(in_field);
  }
  if (static_cast<std::size_t>(std::ranges::count_if(entries_, in_site)) >=
      limits_.entries_per_site) {
    drop_oldest(in_site);
  }
  // A full store takes a site's new entry only in place of one of its own.
  while (entries_.size() >= limits_.entries) {
    // Each pass drops this site's least recently used entry until the total is under the limit. A
    // site with none of its own left gets false, and its new entry is not added.
    if (!drop_oldest(in_site)) return false;
  }
  return true;
}

std::vector<std::string> FormMemory::suggestions(std::string_view site, std::string_view field,
                                                 std::string_view typed,
                                                 std::size_t count) const {
  std::vector<const Entry*> matching;
  for (const Entry& entry : entries_) {
    // An empty typed matches every value of the field. A value equal to typed is left out only
    // when it also matches in case.
    if (same_field(entry, site, field) && entry.value != typed &&
        starts_with_ignoring_case(entry.value, typed)) {
      matching.push_back(&entry);
    }
  }
  // For example, values used 3, 3 and 5 times come with the 5 first, then the two 3s, larger stamp
  // first.
  std::ranges::sort(matching, [](const Entry* a, const Entry* b) { return more_wanted(*a, *b); });
  std::vector<std::string> values;
  for (const Entry* entry : matching) {
    if (values.size() == count) break;
    values.push_back(entry->value);
  }
  return values;
}

std::expected<void, std::string> FormMemory::forget(std::string_view site, std::string_view field,
                                                    std::string_view value) {
  return change_on_disk([&] {
    // erase_if returns how many entries it removed, so a value that is not held leads to no save.
    return std::erase_if(entries_, [&](const Entry& entry) {
             return same_field(entry, site, field) && entry.value == value;
           }) != 0;
  });
}

std::expected<void, std::string> FormMemory::save() const {
  json listed = json::array();
  for (const Entry& entry : entries_) {
    listed.push_back({{"site", entry.site},
                      {"field", entry.field},
                      {"value", entry.value},
                      {"uses", entry.uses},
                      {"last", entry.last_used}});
  }
  const json document = {{"version", file_version}, {"entries", std::move(listed)}};
  return common::replace_file_durably(file_, document.dump());
}

}  // namespace tessaly::host
