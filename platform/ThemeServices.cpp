#include "platform/ThemeServices.h"

#include <utility>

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

ThemeServices* SetThemeServices(ThemeServices* services) { return std::exchange(current, services); }

}  // namespace platform
