#include "platform/ThemeServices.h"

namespace platform {
namespace {

// GTK draws every control through the desktop theme and offers applications no way out, so
// themes are always available and always on.
class GtkThemeServices final : public ThemeServices {
 public:
  bool ThemesAvailable() override { return true; }
  bool ThemesEnabled() override { return true; }
};

ThemeServices* current = nullptr;

}  // namespace

ThemeServices& CurrentThemeServices() {
  static GtkThemeServices real;
  return current ? *current : real;
}

void SetThemeServices(ThemeServices* services) { current = services; }

}  // namespace platform
