/*
 * Reads and writes the look of the locked page's prompt as strings in a key file, checks it into a
 * form ready for locking, and gives both forms as JSON. One table pairs each key with its member
 * and drives reading, writing and the setting's JSON, so the three agree on names. Reading and
 * writing check nothing: a refused text, colour or file shows up in MakePromptLook, which reads
 * the logo and template from their paths anew on each call.
 */
#include "Main Application/LookSetting.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "Main Application/SettingsFile.h"
#include "lockcore/Files.h"
#include "lockcore/Json.h"
#include "lockcore/OwnerTemplate.h"

namespace {

constexpr char kLookGroup[] = "look";

// The setting's fields with their keys in the settings file.
std::vector<std::pair<const char*, std::string TLookSetting::*>> Fields() {
  // TMainForm::LookAsked looks up these same names in the page's message, so a renamed key must
  // change there too, and values kept under the old key are no longer found.
  return {{"title", &TLookSetting::title},
          {"instructions", &TLookSetting::instructions},
          {"button", &TLookSetting::button},
          {"wrong-password", &TLookSetting::wrongPassword},
          {"hint", &TLookSetting::hint},
          {"lang", &TLookSetting::language},
          {"accent", &TLookSetting::accent},
          {"background", &TLookSetting::background},
          {"logo", &TLookSetting::logoFile},
          {"template", &TLookSetting::templateFile}};
}

// A file of at most `limit` bytes, whole (lockcore's one bounded read); throws naming the file.
std::string ReadOwnerFile(const std::string& path, std::size_t limit, const std::string& what) {
  try {
    return lockcore::ReadFile(path, limit);
  } catch (const lockcore::EFileTooLarge&) {
    // The division drops any remainder: a limit of 1536 bytes would be told as 1 KB.
    throw std::runtime_error(what + " " + path + " is larger than " + std::to_string(limit / 1024) +
                             " KB, the most that goes into a page");
  } catch (const lockcore::EFileError&) {
    throw std::runtime_error(what + " " + path + " cannot be read");
  }
}

void AddField(std::string& json, const char* name, const std::string& value) {
  // Expects json to hold its opening brace already: at size 1 no field has been added, so no comma
  // is due.
  if (json.size() > 1) json += ',';
  lockcore::AppendJsonString(json, name);
  json += ':';
  lockcore::AppendJsonString(json, value);
}

}  // namespace

TLookSetting ReadLookSetting(const std::string& file) {
  TLookSetting setting;
  GKeyFile* keys = g_key_file_new();
  // A file that cannot be loaded is no error here: every field stays empty, as on a first start.
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
    for (const auto& [key, field] : Fields()) {
      if (gchar* kept = g_key_file_get_string(keys, kLookGroup, key, nullptr)) {
        setting.*field = kept;
        g_free(kept);
      }
    }
  }
  g_key_file_free(keys);
  return setting;
}

void WriteLookSetting(const std::string& file, const TLookSetting& look) {
  EditSettingsFile(file, [&](GKeyFile* keys) {
    for (const auto& [key, field] : Fields()) {
      // An empty field loses its key, and ReadLookSetting gives a missing key back as empty, so
      // clearing a field survives the round trip.
      if ((look.*field).empty())
        g_key_file_remove_key(keys, kLookGroup, key, nullptr);
      else
        g_key_file_set_string(keys, kLookGroup, key, (look.*field).c_str());
    }
  });
}

TPromptLook MakePromptLook(const TLookSetting& setting) {
  TPromptLook made;
  auto& look = made.look;
  // Each row points at a source text and its target, so a text that passes lands directly in
  // made.look; an empty one leaves its target untouched.
  for (const auto& [name, text, field] :
       {std::tuple{"Title", &setting.title, &look.title}, {"Instructions", &setting.instructions, &look.instructions},
        {"Button", &setting.button, &look.button}, {"Wrong password", &setting.wrongPassword, &look.wrongPassword},
        {"Hint", &setting.hint, &look.hint}}) {
    if (text->empty()) continue;
    const std::string why = lockcore::CheckOwnerText(*text);
    if (!why.empty()) throw std::runtime_error(std::string(name) + " refused: " + why);
    *field = *text;
  }
  if (!setting.language.empty()) {
    const auto languages = lockcore::PromptLanguages();
    if (std::find(languages.begin(), languages.end(), setting.language) == languages.end())
      throw std::runtime_error("The prompt has no texts in " + setting.language);
    look.language = setting.language;
  }
  for (const auto& [name, text, field] : {std::tuple{"The accent colour", &setting.accent, &look.accent},
                                          {"The background colour", &setting.background, &look.background}}) {
    if (text->empty()) continue;
    *field = lockcore::ParseColour(*text);
    if (!*field) throw std::runtime_error(std::string(name) + " is written #RRGGBB, such as #63006C");
  }
  // Checked as a pair, after both are parsed, because contrast depends on the two together; either
  // may still be unset.
  const std::string colours = lockcore::CheckColours(look.accent, look.background);
  if (!colours.empty()) throw std::runtime_error("Colours refused: " + colours);
  if (!setting.logoFile.empty()) {
    auto address = lockcore::LogoDataAddress(ReadOwnerFile(setting.logoFile, lockcore::kMaxLogoBytes, "The logo"));
    if (const auto* refusal = std::get_if<lockcore::LogoRefusal>(&address))
      throw std::runtime_error("The logo " + setting.logoFile + ": " + refusal->reason);
    look.logo = std::move(std::get<std::string>(address));
  }
  if (!setting.templateFile.empty()) {
    // Must come last: the template is filled from look, which by now holds the checked texts,
    // colours and logo.
    auto frame = lockcore::FillTemplate(ReadOwnerFile(setting.templateFile, lockcore::kMaxTemplateBytes, "The template"),
                                        look);
    if (const auto* refusal = std::get_if<lockcore::TemplateRefusal>(&frame))
      throw std::runtime_error("The template " + setting.templateFile + ": " + refusal->reason);
    made.frame = std::move(std::get<lockcore::PageFrame>(frame));
  }
  return made;
}

std::string LookSettingJson(const TLookSetting& setting) {
  std::string json = "{";
  for (const auto& [key, field] : Fields()) AddField(json, key, setting.*field);
  return json + "}";
}

// LookAnswer cuts off the first and last character to splice the members into its own object, so
// the result must start and end with its braces: {"look":{},"frame":null} becomes
// "look":{},"frame":null.
std::string PromptLookJson(const TPromptLook& made) {
  const auto& look = made.look;
  std::string fields = "{";
  // Fields() cannot serve here: the page's writer takes wrongPassword, not wrong-password, and
  // unset values are left out rather than sent empty.
  for (const auto& [name, value] :
       {std::pair{"title", &look.title}, {"instructions", &look.instructions}, {"button", &look.button},
        {"wrongPassword", &look.wrongPassword}, {"hint", &look.hint}, {"lang", &look.language}, {"logo", &look.logo}})
    if (*value) AddField(fields, name, **value);
  if (look.accent) AddField(fields, "accent", lockcore::ColourText(*look.accent));
  if (look.background) AddField(fields, "background", lockcore::ColourText(*look.background));
  fields += "}";
  std::string json = "{\"look\":" + fields + ",\"frame\":";
  if (made.frame) {
    std::string frame = "{";
    AddField(frame, "before", made.frame->before);
    AddField(frame, "after", made.frame->after);
    json += frame + "}";
  } else {
    json += "null";
  }
  return json + "}";
}
