// settings.json read strictly onto the settings record: only JSON reads, a number is read as one (a
// float's nearest value, infinity past its range), and a refusal points into the text.
#include <cmath>
#include <string>

#include "core/settings/settings.h"
#include "tests/fuzz/targets/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zephrin;
  const std::string_view text = fuzz::as_text(data, size);
  const auto settings = core::settings_from_json(text);
  if (!settings) {
    const core::SettingsError& e = settings.error();
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    fuzz::expect(!e.description.empty(), "a refusal says why");
    fuzz::expect(e.line >= 1 && e.line <= lines, "a refusal names a line of the text: " + e.text());
    return 0;
  }
  fuzz::expect(fuzz::parser_takes(text), "only JSON reads");
  const core::WindowState& w = settings->window;
  for (const float f : {settings->font_size, w.width, w.height, w.editor_fraction, w.side_panel_width})
    fuzz::expect(!std::isnan(f), "a number is read as a number");
  return 0;
}
