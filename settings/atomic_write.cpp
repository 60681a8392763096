#include "settings/atomic_write.h"

#include <exception>

#include "core/json_value.h"
#include "settings/settings_file.h"

namespace tessvark {

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text,
                         std::string& error) {
  // A file that the store could not read back would be worse than no write at all.
  try {
    ParseJson(text);
  } catch (const std::exception&) {
    error = "Refusing to write a document that does not parse";
    return false;
  }
  return ReplaceSettingsText(target, text, error);
}

}  // namespace tessvark
