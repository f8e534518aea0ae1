#include "host/form_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "common/text.hpp"
#include "url/url.hpp"

namespace tessaly::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int file_version = 1;
// Far above what the limits allow (1000 entries of a few hundred bytes): anything larger
// was not written by this program and is not read into memory.
constexpr std::uintmax_t largest_file = 4u * 1024u * 1024u;

constexpr std::array remembered_types = {std::string_view{""}, std::string_view{"text"},
                                         std::string_view{"search"}, std::string_view{"email"},
                                         std::string_view{"tel"}, std::string_view{"url"}};

// The autocomplete tokens that keep a field's entries out: the page asks for no memory,
// or the field holds a secret or a card's details.
bool purpose_is_private(std::string_view token) {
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

std::string errno_text(int error) { return std::strerror(error); }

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
  while (tokens >> token) {
    if (purpose_is_private(token)) return false;
  }
  return true;
}

std::string form_site(std::string_view origin, std::string_view domain) {
  const auto parsed = url::parse(origin);
  // Plain http never, whatever the service's own address: what is typed there may have
  // been put there by anyone on the way.
  if (!parsed || !url::is_service_address(*parsed, domain, /*https_only=*/true)) return {};
  // An origin, not any address on the site.
  std::string site = parsed->origin().serialization();
  if (site != origin) return {};
  return site;
}

std::expected<std::vector<FormMemory::Entry>, std::string> parse_form_memory(
    std::string_view text, const FormMemory::Limits& limits) {
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected("not JSON");
  if (!document.is_object()) return std::unexpected("not an object");
  if (!document.contains("version") || document["version"] != file_version) {
    return std::unexpected("not a version this program writes");
  }
  if (!document.contains("entries") || !document["entries"].is_array()) {
    return std::unexpected("no list of entries");
  }
  const json& listed = document["entries"];
  if (listed.size() > limits.entries) return std::unexpected("more entries than allowed");
  std::vector<FormMemory::Entry> entries;
  entries.reserve(listed.size());
  for (const json& item : listed) {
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

FormMemory FormMemory::open(fs::path file, Limits limits, std::string* problem) {
  FormMemory memory(std::move(file), limits);
  std::string refused;
  std::error_code error;
  const auto status = fs::symlink_status(memory.file_, error);
  if (error || status.type() == fs::file_type::not_found) return memory;  // nothing yet
  if (status.type() != fs::file_type::regular) {
    refused = "not a regular file";
  } else if (fs::file_size(memory.file_, error) > largest_file || error) {
    refused = "larger than any store";
  } else {
    std::ifstream in(memory.file_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
      refused = "unreadable";
    } else if (auto entries = parse_form_memory(text, limits); !entries) {
      refused = std::move(entries.error());
    } else {
      memory.entries_ = std::move(*entries);
      for (const Entry& entry : memory.entries_) {
        memory.clock_ = std::max(memory.clock_, entry.last_used);
      }
    }
  }
  if (!refused.empty()) {
    // Started again empty: what the file held cannot be trusted, and a store that stays
    // damaged would be refused at every start.
    if (problem != nullptr) *problem = refused;
    if (status.type() != fs::file_type::regular) fs::remove_all(memory.file_, error);
    if (auto saved = memory.save(); !saved && problem != nullptr) {
      *problem += "; " + saved.error();
    }
  }
  return memory;
}

std::expected<void, std::string> FormMemory::remember(std::string_view site,
                                                      std::string_view field,
                                                      std::string_view value) {
  if (site.empty() || site.size() > limits_.site_bytes || field.empty() ||
      field.size() > limits_.name_bytes || value.size() > limits_.value_bytes ||
      !common::is_valid_utf8(site) || !common::is_valid_utf8(field) ||
      !common::is_valid_utf8(value)) {
    return {};
  }
  if (value.find_first_not_of(" \t\n\r\f") == std::string_view::npos) return {};
  ++clock_;
  auto known = std::ranges::find_if(entries_, [&](const Entry& entry) {
    return same_field(entry, site, field) && entry.value == value;
  });
  if (known != entries_.end()) {
    ++known->uses;
    known->last_used = clock_;
  } else {
    drop_least_recent(site, field);
    entries_.push_back({std::string(site), std::string(field), std::string(value), 1, clock_});
  }
  return save();
}

void FormMemory::drop_least_recent(std::string_view site, std::string_view field) {
  const auto older = [](const Entry& a, const Entry& b) { return a.last_used < b.last_used; };
  const auto in_field = [&](const Entry& entry) { return same_field(entry, site, field); };
  if (static_cast<std::size_t>(std::ranges::count_if(entries_, in_field)) >=
      limits_.entries_per_field) {
    std::vector<Entry>::iterator oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (in_field(*it) && (oldest == entries_.end() || older(*it, *oldest))) oldest = it;
    }
    if (oldest != entries_.end()) entries_.erase(oldest);
  }
  while (!entries_.empty() && entries_.size() >= limits_.entries) {
    entries_.erase(std::ranges::min_element(entries_, older));
  }
}

std::vector<std::string> FormMemory::suggestions(std::string_view site, std::string_view field,
                                                 std::string_view typed,
                                                 std::size_t count) const {
  std::vector<const Entry*> matching;
  for (const Entry& entry : entries_) {
    if (same_field(entry, site, field) && entry.value != typed &&
        starts_with_ignoring_case(entry.value, typed)) {
      matching.push_back(&entry);
    }
  }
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
  const auto erased = std::erase_if(entries_, [&](const Entry& entry) {
    return same_field(entry, site, field) && entry.value == value;
  });
  if (erased == 0) return {};
  return save();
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
  return replace_file_durably(file_, document.dump());
}

std::expected<void, std::string> replace_file_durably(const fs::path& file,
                                                      std::string_view content) {
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  fs::path temporary = file;
  temporary += ".new";
  const auto failed = [&](std::string_view step, int error) {
    return std::unexpected(file.string() + ": cannot " + std::string(step) + ": " +
                           errno_text(error));
  };
  // A leftover from an earlier crash is only ever an unfinished copy.
  ::unlink(temporary.c_str());
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         S_IRUSR | S_IWUSR);
  if (out < 0) return failed("create the new copy", errno);
  // The mode asked for passes through the umask, which may only take bits away; set it
  // exactly all the same.
  ::fchmod(out, S_IRUSR | S_IWUSR);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t step = ::write(out, content.data() + written, content.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) {
      const int error = errno;
      ::close(out);
      ::unlink(temporary.c_str());
      return failed("write", error);
    }
    written += static_cast<std::size_t>(step);
  }
  if (::fsync(out) != 0) {
    const int error = errno;
    ::close(out);
    ::unlink(temporary.c_str());
    return failed("flush", error);
  }
  ::close(out);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return failed("replace", error);
  }
  // The rename itself reaches the disk with the folder.
  if (const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return {};
}

}  // namespace tessaly::host
