// The instance record and the URL file as a second start reads them, and the escaping that makes
// their text safe for the terminal and the log. A crash, hang or sanitizer report is a finding;
// so is an address that is not an interface address, or a control character left in the text a
// second start prints.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/url_file.h"
#include "core/text.h"
#include "fuzz/fuzz_files.h"

namespace {

void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void CheckShown(std::string_view shown) {
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto byte = static_cast<unsigned char>(shown[i]);
    if (byte < 0x20 || byte == 0x7f) Fail("control character left", shown);
    if (byte == 0xc2 && i + 1 < shown.size() && static_cast<unsigned char>(shown[i + 1]) < 0xa0) {
      Fail("C1 control left", shown);
    }
  }
}

void CheckReading(const tessvark::InstanceReading& reading) {
  if (reading.state != tessvark::UrlFileReading::kAddress) return;
  if (!tessvark::IsUiUrl(reading.instance.url)) Fail("not an interface address", reading.instance.url);
  CheckShown(tessvark::EscapeControlCharacters(reading.instance.pid));
  CheckShown(tessvark::EscapeControlCharacters(reading.instance.data_folder));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = tessvark::fuzz::WriteInputFile("tessvark-url", text).string();
  CheckReading(tessvark::ReadInstanceRecord(path));
  CheckReading(tessvark::ReadUrlFile(path));
  CheckShown(tessvark::EscapeControlCharacters(text));
  const std::string cut = tessvark::EscapeControlCharactersWithin(text, 64, "...");
  if (cut.size() > 64) Fail("longer than its limit", cut);
  CheckShown(cut);
  return 0;
}
