// What the program's units need of a browser control: its default interface (through which a
// host attaches itself as client site) and its popup menu. TWebKitBrowser is the real control;
// unit tests use a fake.
#pragma once

#include "platform/Com.h"

class TPopupMenu {
 public:
  virtual ~TPopupMenu() = default;
  virtual void Popup(int screenX, int screenY) = 0;
};

class TWebBrowser {
 public:
  virtual ~TWebBrowser() = default;
  // The control's IWebBrowser2, created on first use; it answers a query for IOleObject.
  virtual IWebBrowser2* DefaultInterface() = 0;
  // The menu shown for the control when the host asks for it; nullptr when none is assigned.
  virtual TPopupMenu* PopupMenu() const = 0;
};
