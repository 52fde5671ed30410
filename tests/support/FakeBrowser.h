// A browser control in memory: its default interface records the client sites it is given.
#pragma once

#include <vector>

#include "platform/WebBrowser.h"

// DefaultInterface hands out the object itself, QueryInterface leads from there to its IOleObject
// side, and sites set there collect in a list for the test to read.
class FakeWebBrowser : public TWebBrowser, public IWebBrowser2, public IOleObject {
 public:
  bool offersOleObject = true;
  std::vector<IOleClientSite*> sites;  // every SetClientSite call, in order
  TPopupMenu* popup = nullptr;

  IWebBrowser2* DefaultInterface() override { return this; }
  TPopupMenu* PopupMenu() const override { return popup; }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    // The cast below matters because `out` is untyped: it must receive the IOleObject base's own
    // address.
    if (riid == IID_IOleObject && offersOleObject) {
      *out = static_cast<IOleObject*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count is constant and Release deletes nothing, so the fake's creator owns it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT SetClientSite(IOleClientSite* site) override {
    sites.push_back(site);
    return S_OK;
  }
  // The latest call counts, even a null one: after A, then null, this gives null.
  HRESULT GetClientSite(IOleClientSite** site) override {
    *site = sites.empty() ? nullptr : sites.back();
    return S_OK;
  }
};

class FakePopupMenu : public TPopupMenu {
 public:
  std::vector<std::pair<int, int>> shownAt;
  void Popup(int x, int y) override { shownAt.emplace_back(x, y); }
};
