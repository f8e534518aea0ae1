#pragma once
// The user's answers to the service's permission questions, kept per site in one file of
// the user's profile that only the user can read, so that a site is not asked again at
// every start. Several programs may run on one profile: each change is made to the file
// as it is on the disk at that moment, under a lock, so none loses another's answers.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::host {

// What a site asked for; the ones kept. Screen sharing and the clipboard are asked about
// each time, as browsers do.
enum class Permission { notifications, location, microphone, camera, microphone_and_camera };

class PermissionAnswers {
 public:
  struct Answer {
    std::string site;  // an https origin
    Permission permission;
    bool allowed;
  };

  // The answers kept in `file` (created on the first answer). A damaged or unreadable
  // file is refused: the store starts empty and replaces it with an empty one. `problem`,
  // when given, receives why the file was refused, or stays empty.
  [[nodiscard]] static PermissionAnswers open(std::filesystem::path file,
                                              std::string* problem = nullptr);

  // The answer kept for `site`, if any.
  [[nodiscard]] std::optional<bool> answer(std::string_view site, Permission permission) const;

  // Keeps the user's answer (replacing an earlier one); `site` must be an https origin.
  // Saves at once; the error names the file and the reason.
  std::expected<void, std::string> remember(std::string_view site, Permission permission,
                                            bool allowed);

  // Takes an answer back: the site is asked again. Saves when something was forgotten.
  std::expected<void, std::string> forget(std::string_view site, Permission permission);

  [[nodiscard]] const std::vector<Answer>& answers() const { return answers_; }

 private:
  explicit PermissionAnswers(std::filesystem::path file) : file_(std::move(file)) {}
  template <typename Change>
  std::expected<void, std::string> change_on_disk(Change change);
  [[nodiscard]] std::expected<void, std::string> save() const;

  std::filesystem::path file_;
  std::vector<Answer> answers_;
};

// Parses the file's content; fails with the reason when it is not one this program wrote.
[[nodiscard]] std::expected<std::vector<PermissionAnswers::Answer>, std::string>
parse_permission_answers(std::string_view text);

}  // namespace tessaly::host
