#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"

namespace tessvark {

// Replaces `target` by a complete new document: text that does not parse as JSON is refused, the
// bytes go to a fresh temporary file beside the target (its name, ".tmp.", the process id and a
// steady-clock nanosecond reading), which is committed to disk and renamed over the target; the
// folder is committed afterwards. A reader of the target sees the old file or the whole new one.
// On false `error` holds the reason, naming the file ("zone_store.json cannot be written: No space
// left on device", "zone_store.json is a folder, not a file"), and the target is unchanged; no
// temporary file remains (unless it could not be created at all). Takes no lock: callers
// serialise writes per target.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view text,
                         std::string& error);

// WriteFileAtomically for several files that belong together: every file is written, or none
// (ReplaceFilesWithTexts). On false `error` names the file that failed, and every target is as
// it was.
bool WriteFilesAtomically(const std::vector<FileText>& files, std::string& error);

}  // namespace tessvark
