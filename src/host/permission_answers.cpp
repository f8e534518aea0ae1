#include "host/permission_answers.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/durable_file.hpp"
#include "url/url.hpp"

namespace tessaly::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int file_version = 1;
// A few answers for each of a handful of sites; anything larger was not written here.
constexpr std::uintmax_t largest_file = 1024u * 1024u;
constexpr std::size_t most_answers = 1000;

constexpr std::array<std::pair<Permission, std::string_view>, 5> permission_names = {{
    {Permission::notifications, "notifications"},
    {Permission::location, "location"},
    {Permission::microphone, "microphone"},
    {Permission::camera, "camera"},
    {Permission::microphone_and_camera, "microphone-and-camera"},
}};

std::string_view name_of(Permission permission) {
  for (const auto& [known, name] : permission_names) {
    if (known == permission) return name;
  }
  return {};
}

std::optional<Permission> permission_named(std::string_view name) {
  for (const auto& [known, known_name] : permission_names) {
    if (known_name == name) return known;
  }
  return std::nullopt;
}

bool is_https_origin(std::string_view site) {
  const auto parsed = url::parse(site);
  return parsed && parsed->scheme() == "https" && parsed->host().has_value() &&
         parsed->origin().serialization() == site;
}

std::expected<std::vector<PermissionAnswers::Answer>, std::string> read_answers(
    const fs::path& file) {
  auto text = common::read_profile_file(file, largest_file, "list of answers");
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return {};  // nothing yet
  return parse_permission_answers(**text);
}

}  // namespace

std::expected<std::vector<PermissionAnswers::Answer>, std::string> parse_permission_answers(
    std::string_view text) {
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected("not JSON");
  if (!document.is_object() || !document.contains("version") ||
      document["version"] != file_version) {
    return std::unexpected("not a version this program writes");
  }
  if (!document.contains("answers") || !document["answers"].is_array()) {
    return std::unexpected("no list of answers");
  }
  const json& listed = document["answers"];
  if (listed.size() > most_answers) return std::unexpected("more answers than allowed");
  std::vector<PermissionAnswers::Answer> answers;
  for (const json& item : listed) {
    if (!item.is_object() || !item.contains("site") || !item["site"].is_string() ||
        !item.contains("permission") || !item["permission"].is_string() ||
        !item.contains("allowed") || !item["allowed"].is_boolean()) {
      return std::unexpected("an answer that is not one");
    }
    const auto site = item["site"].get<std::string>();
    const auto permission = permission_named(item["permission"].get<std::string>());
    if (!permission || !is_https_origin(site)) return std::unexpected("an answer that is not one");
    answers.push_back({site, *permission, item["allowed"].get<bool>()});
  }
  return answers;
}

PermissionAnswers PermissionAnswers::open(fs::path file, std::string* problem) {
  PermissionAnswers store(std::move(file));
  auto lock = common::FileLock::acquire(common::lock_file_for(store.file_));
  auto answers = read_answers(store.file_);
  if (answers) {
    store.answers_ = std::move(*answers);
    return store;
  }
  // Started again empty, as what the file held cannot be trusted; asking again is safe.
  if (problem != nullptr) *problem = answers.error();
  std::error_code error;
  if (!fs::is_regular_file(fs::symlink_status(store.file_, error))) {
    fs::remove_all(store.file_, error);
  }
  if (auto saved = store.save(); !saved && problem != nullptr) *problem += "; " + saved.error();
  return store;
}

std::optional<bool> PermissionAnswers::answer(std::string_view site,
                                              Permission permission) const {
  const auto found = std::ranges::find_if(answers_, [&](const Answer& answer) {
    return answer.site == site && answer.permission == permission;
  });
  if (found == answers_.end()) return std::nullopt;
  return found->allowed;
}

template <typename Change>
std::expected<void, std::string> PermissionAnswers::change_on_disk(Change change) {
  auto lock = common::FileLock::acquire(common::lock_file_for(file_));
  if (!lock) return std::unexpected(lock.error());
  // Another program on the profile may have answered since this one read the file.
  if (auto answers = read_answers(file_)) answers_ = std::move(*answers);
  if (!change()) return {};
  return save();
}

std::expected<void, std::string> PermissionAnswers::remember(std::string_view site,
                                                             Permission permission,
                                                             bool allowed) {
  if (!is_https_origin(site)) return {};
  return change_on_disk([&] {
    std::erase_if(answers_, [&](const Answer& answer) {
      return answer.site == site && answer.permission == permission;
    });
    if (answers_.size() >= most_answers) return false;
    answers_.push_back({std::string(site), permission, allowed});
    return true;
  });
}

std::expected<void, std::string> PermissionAnswers::forget(std::string_view site,
                                                           Permission permission) {
  return change_on_disk([&] {
    return std::erase_if(answers_, [&](const Answer& answer) {
             return answer.site == site && answer.permission == permission;
           }) != 0;
  });
}

std::expected<void, std::string> PermissionAnswers::save() const {
  json listed = json::array();
  for (const Answer& answer : answers_) {
    listed.push_back({{"site", answer.site},
                      {"permission", std::string(name_of(answer.permission))},
                      {"allowed", answer.allowed}});
  }
  const json document = {{"version", file_version}, {"answers", std::move(listed)}};
  return common::replace_file_durably(file_, document.dump());
}

}  // namespace tessaly::host
