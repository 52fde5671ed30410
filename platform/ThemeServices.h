// Whether the desktop's visual theme applies to the application's controls.
#pragma once

namespace platform {

class ThemeServices {
 public:
  virtual ~ThemeServices() = default;
  virtual bool ThemesAvailable() = 0;  // the system offers visual themes
  virtual bool ThemesEnabled() = 0;    // ... and they are on for this application
};

ThemeServices& CurrentThemeServices();
void SetThemeServices(ThemeServices* services);  // nullptr restores the real ones

}  // namespace platform
