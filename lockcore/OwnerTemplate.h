// An owner's own HTML page around the strong page's prompt: the file names where the prompt and
// the locked page go with placeholders (docs/templates/README.md lists them), and is checked to
// hold what the unlock script needs before any page is made from it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "lockcore/PromptLook.h"
#include "lockcore/StrongPageV2.h"

namespace lockcore {

// The largest template read.
inline constexpr std::size_t kMaxTemplateBytes = 1024 * 1024;

struct TemplateRefusal {
  std::string reason;  // names every missing or misplaced part
};

// The template with its placeholders filled in (the owner's texts escaped), split where the
// locked page goes; or why it cannot serve.
std::variant<PageFrame, TemplateRefusal> FillTemplate(std::string_view html, const OwnerLook& look);

}  // namespace lockcore
