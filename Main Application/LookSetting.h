// The look of the strong locked page's prompt as the window keeps it ("Look of the locked
// page…"): the owner's words, language and colours, and the logo and template files by path, in
// the window's settings file; used by the next lock from the window and from "Lock a folder".
#pragma once

#include <optional>
#include <string>

#include "lockcore/PromptLook.h"
#include "lockcore/StrongPageV2.h"

struct TLookSetting {
  std::string title, instructions, button, wrongPassword, hint;  // empty: the prompt's own text
  std::string language;                                          // empty: the reader's language
  std::string accent, background;                                // "#RRGGBB"; empty: the prompt's own
  std::string logoFile, templateFile;                            // paths; empty: none
  bool operator==(const TLookSetting&) const = default;
};

// The look kept in the settings file; nothing kept: the prompt as it comes.
TLookSetting ReadLookSetting(const std::string& file);
// Keeps the look, leaving the file's other keys as they are. Throws on failure.
void WriteLookSetting(const std::string& file, const TLookSetting& look);

// The look ready to lock with: the texts and colours checked, the logo read in, the template
// filled.
struct TPromptLook {
  lockcore::OwnerLook look;
  std::optional<lockcore::PageFrame> frame;
};
// Checks the look as veilmark-cli checks --title ... --template (one rule for both); throws
// std::runtime_error saying what is refused and why (colours under 4.5:1 with their ratio).
TPromptLook MakePromptLook(const TLookSetting& setting);

// For the locking page's script: the setting as the panel shows it, and the look as the page's
// writer takes it ({"look": {...}, "frame": {"before": ..., "after": ...} or null}).
std::string LookSettingJson(const TLookSetting& setting);
std::string PromptLookJson(const TPromptLook& look);
