// Whether the desktop's visual theme applies to the application's controls.
#pragma once

namespace platform {

class ThemeServices {
 public:
  virtual ~ThemeServices() = default;
  virtual bool ThemesAvailable() = 0;  // the system offers visual themes
  virtual bool ThemesEnabled() = 0;    // ... and they are on for this application
};

// The services the browser host asks: the real ones unless a test has put others in place.
// (The host answers a call-in whose signature is fixed, so it cannot be handed them.)
ThemeServices& CurrentThemeServices();
// Puts services in place (nullptr: the real ones) and returns those it replaces.
ThemeServices* SetThemeServices(ThemeServices* services);

}  // namespace platform
