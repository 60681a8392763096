#include "settings/atomic_write.h"

#include <exception>

#include "core/json_value.h"
#include "settings/settings_file.h"

namespace tessvark {

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text,
                         std::string& error) {
  return WriteFilesAtomically({FileText{target, text}}, error);
}

bool WriteFilesAtomically(const std::vector<FileText>& files, std::string& error) {
  // A file that the store could not read back would be worse than no write at all.
  for (const FileText& file : files) {
    try {
      ParseJson(file.text);
    } catch (const std::exception&) {
      error = "Refusing to write a document that does not parse";
      return false;
    }
  }
  return ReplaceSettingsTexts(files, error);
}

}  // namespace tessvark
