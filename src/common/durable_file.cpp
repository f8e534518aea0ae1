#include "common/durable_file.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace tessaly::common {

std::expected<std::optional<std::string>, std::string> read_profile_file(
    const std::filesystem::path& file, std::uintmax_t largest, std::string_view what) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  if (error || status.type() == fs::file_type::not_found) return std::nullopt;  // nothing yet
  if (status.type() != fs::file_type::regular) return std::unexpected("not a regular file");
  if (fs::file_size(file, error) > largest || error) {
    return std::unexpected("larger than any " + std::string(what));
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return std::unexpected("unreadable");
  return text;
}

std::filesystem::path lock_file_for(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

}  // namespace tessaly::common
