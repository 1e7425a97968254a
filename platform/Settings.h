#pragma once
// The per-user settings store: an INI file holding text values by section and
// key. This program uses one application folder and one section.
#include <optional>
#include <string>

namespace vt {

inline constexpr const char* kSettingsApplication = "Marlowind";
inline constexpr const char* kSettingsSection = "Vantorel";

class SettingsStore {
 public:
  // filePath: the INI file; DefaultFilePath() for the real one.
  explicit SettingsStore(std::string filePath);
  // ConfigFolder() + "/Marlowind/Marlowind.ini"
  static std::string DefaultFilePath();

  // The stored text, or nullopt when the key is absent. An empty stored value
  // is an empty string, not nullopt. Throws AppError when the file exists but
  // cannot be read or parsed.
  std::optional<std::string> Get(const std::string& key) const;
  // Get, with the default when absent.
  std::string ReadSetting(const std::string& key, const std::string& defaultValue) const;
  // Stores the text; on disk when the call returns. Throws AppError on failure
  // and then leaves the previous file untouched.
  void WriteSetting(const std::string& key, const std::string& value);

  const std::string& FilePath() const { return filePath_; }

 private:
  std::string filePath_;
};

}  // namespace vt
