#pragma once
// What the user typed into the service's plain text fields, offered again later in the
// same field. Entries are kept per site (the page's origin) and field name, in one file
// of the user's profile that only the user can read. The store decides what it keeps:
// the web content process only reports what a form sent and asks for suggestions.
// Several programs may run on one profile: each change is made to the file as it is on
// the disk at that moment, under a lock, so none loses another's entries.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::host {

// What a page says about one of its fields.
struct FormField {
  std::string_view type;          // the input's type attribute as written ("" when none)
  std::string_view autocomplete;  // the field's autocomplete attribute, else its form's
  std::string_view name;          // the field's name, else its id
};

// Whether entries of `field` are remembered and offered: text, search, email, tel, url
// and fields without a type, with a name; never passwords, fields marked
// autocomplete="off", or fields for card details or one-time codes.
[[nodiscard]] bool field_is_remembered(const FormField& field);

// Whether a value sent in a remembered field may be kept: never one that looks like a
// payment card's number (13 to 19 digits, spaces or dashes between them, passing the Luhn
// check), nor, in a form with a password field, one that looks like a one-time code (4 to
// 8 digits).
[[nodiscard]] bool value_is_remembered(std::string_view value, bool beside_password);

// One field of a form the user sent, as the page's guard reports it.
struct SentField {
  FormField field;
  std::string_view value;
  bool was_password = false;  // the field was a password field at some time
};

// The site entries are kept under for a frame with `origin`, or "" when its forms are not
// remembered: only https origins on `domain` or its subdomains (an empty domain has none).
[[nodiscard]] std::string form_site(std::string_view origin, std::string_view domain);

class FormMemory {
 public:
  struct Limits {
    std::size_t entries = 1000;          // in all; a site only ever drops its own
    std::size_t entries_per_site = 200;  // the least recently used go first
    std::size_t entries_per_field = 50;  // per site and field name
    std::size_t sends_per_minute = 5;    // per site; more are not remembered
    std::size_t value_bytes = 256;       // a longer value is not kept
    std::size_t name_bytes = 128;        // a longer field name is not kept
    std::size_t site_bytes = 256;
  };

  struct Entry {
    std::string site;
    std::string field;
    std::string value;
    std::uint64_t uses = 0;
    std::uint64_t last_used = 0;  // the store's own counter: later is larger
  };

  // The store kept in `file` (created on the first change). A damaged or unreadable file
  // is refused: the store starts empty and replaces it with an empty one. `problem`, when
  // given, receives why the file was refused, or stays empty.
  [[nodiscard]] static FormMemory open(std::filesystem::path file, Limits limits,
                                       std::string* problem = nullptr);
  [[nodiscard]] static FormMemory open(std::filesystem::path file) {
    return open(std::move(file), Limits{});
  }

  // Remembers that `value` was sent in field `field` on `site`; an empty value, or one
  // over the limits, is ignored. Saves at once; the error names the file and the reason.
  std::expected<void, std::string> remember(std::string_view site, std::string_view field,
                                            std::string_view value);

  // Remembers what the user sent in one form of `site` at `now`: the fields and values
  // this store keeps, in one save. A site's sends beyond `sends_per_minute` in the last
  // minute are not remembered.
  enum class Send { remembered, too_often };
  std::expected<Send, std::string> remember_send(std::string_view site,
                                                 std::span<const SentField> fields,
                                                 std::chrono::steady_clock::time_point now);

  // Up to `count` earlier values of the field that start with `typed` (ignoring ASCII
  // case), the most used first, then the most recent; never `typed` itself.
  [[nodiscard]] std::vector<std::string> suggestions(std::string_view site,
                                                     std::string_view field,
                                                     std::string_view typed,
                                                     std::size_t count = 5) const;

  // Forgets one value of the field. Saves at once when something was forgotten.
  std::expected<void, std::string> forget(std::string_view site, std::string_view field,
                                          std::string_view value);

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  FormMemory(std::filesystem::path file, Limits limits)
      : file_(std::move(file)), limits_(limits) {}

  // Makes room for one more entry of the field, dropping the site's own least recently
  // used; false when the site has nothing to give up for it.
  bool make_room(std::string_view site, std::string_view field);
  bool add(std::string_view site, std::string_view field, std::string_view value);
  // Runs `change` on the store as the file holds it now, under the file's lock, and saves
  // what it changed.
  template <typename Change>
  std::expected<void, std::string> change_on_disk(Change change);
  void take_entries(std::vector<Entry> entries);
  [[nodiscard]] std::expected<void, std::string> save() const;

  std::filesystem::path file_;
  Limits limits_;
  std::vector<Entry> entries_;
  std::uint64_t clock_ = 0;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>, std::less<>> sends_;
};

// Parses the store's file content; fails with the reason when it is not a store this
// program wrote within `limits`.
[[nodiscard]] std::expected<std::vector<FormMemory::Entry>, std::string> parse_form_memory(
    std::string_view text, const FormMemory::Limits& limits);

}  // namespace tessaly::host
