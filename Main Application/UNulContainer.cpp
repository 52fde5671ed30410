/*
 * Hooks one object into a browser control as its OLE client site and answers the calls that come
 * back through the two interfaces. The constructor attaches and the destructor detaches, both
 * through AttachClientSite, so the browser must outlive this object. The neutral answers are fixed
 * result codes, and those that could hand back a pointer set it to null.
 */
#include "Main Application/UNulContainer.h"

#include <stdexcept>

#include "platform/Assertions.h"

namespace {
// Tolerates a null out, so callers need no check of their own.
template <typename T>
void Clear(T** out) {
  if (out) *out = nullptr;
}
}  // namespace

TNulWBContainer::TNulWBContainer(TWebBrowser* browser) : Browser(browser) {
  // Checked before AttachClientSite, which dereferences Browser.
  VEILMARK_ASSERT(browser != nullptr);
  AttachClientSite(static_cast<IOleClientSite*>(this));
}

TNulWBContainer::~TNulWBContainer() {
  try {
    AttachClientSite(nullptr);
  } catch (...) {
    // A browser that never took the site has nothing to let go of.
  }
}

void TNulWBContainer::AttachClientSite(IOleClientSite* site) {
  // Only this object or nothing may be attached, never some other site.
  VEILMARK_ASSERT(site == nullptr || site == static_cast<IOleClientSite*>(this));
  IWebBrowser2* browser = Browser->DefaultInterface();
  IOleObject* oleObject = nullptr;
  if (!browser || browser->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&oleObject)) != S_OK ||
      !oleObject)
    throw std::runtime_error("Browser's Default interface does not support IOleObject");
  oleObject->SetClientSite(site);
  // Gives back the reference QueryInterface took; this object keeps no hold on the browser.
  oleObject->Release();
}

HRESULT TNulWBContainer::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_NOINTERFACE;
  // IUnknown is a base of both interfaces, so one of them has to be picked; using the same one
  // each time keeps the object's COM identity stable.
  if (riid == IID_IUnknown || riid == IID_IDocHostUIHandler) {
    *ppvObject = static_cast<IDocHostUIHandler*>(this);
  } else if (riid == IID_IOleClientSite) {
    *ppvObject = static_cast<IOleClientSite*>(this);
  } else {
    *ppvObject = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

// No count is kept, so a Release never destroys the object and QueryInterface has no need to call
// AddRef.
ULONG TNulWBContainer::AddRef() { return static_cast<ULONG>(-1); }
ULONG TNulWBContainer::Release() { return static_cast<ULONG>(-1); }

HRESULT TNulWBContainer::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_FALSE; }
HRESULT TNulWBContainer::GetHostInfo(DOCHOSTUIINFO*) { return S_OK; }
HRESULT TNulWBContainer::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                IOleInPlaceFrame*, IOleInPlaceUIWindow*) {
  return S_OK;
}
HRESULT TNulWBContainer::HideUI() { return S_OK; }
HRESULT TNulWBContainer::UpdateUI() { return S_OK; }
HRESULT TNulWBContainer::EnableModeless(BOOL) { return S_OK; }
HRESULT TNulWBContainer::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT TNulWBContainer::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT TNulWBContainer::ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) { return S_FALSE; }
HRESULT TNulWBContainer::TranslateAccelerator(MSG*, const GUID*, DWORD) { return S_FALSE; }
HRESULT TNulWBContainer::GetOptionKeyPath(LPOLESTR* pchKey, DWORD) {
  // The pointer is cleared so that a caller that overlooks the failure code finds null, not a
  // stale value.
  Clear(pchKey);
  return E_FAIL;
}
HRESULT TNulWBContainer::GetDropTarget(IDropTarget*, IDropTarget** ppDropTarget) {
  Clear(ppDropTarget);
  return E_FAIL;
}
HRESULT TNulWBContainer::GetExternal(IDispatch** ppDispatch) {
  Clear(ppDispatch);
  return E_FAIL;
}
HRESULT TNulWBContainer::TranslateUrl(DWORD, OLECHAR*, OLECHAR** ppchURLOut) {
  Clear(ppchURLOut);  // the address is not changed
  return E_FAIL;
}
HRESULT TNulWBContainer::FilterDataObject(IDataObject*, IDataObject** ppDORet) {
  Clear(ppDORet);
  return S_FALSE;
}

HRESULT TNulWBContainer::SaveObject() { return S_OK; }
HRESULT TNulWBContainer::GetMoniker(DWORD, DWORD, IMoniker** ppmk) {
  Clear(ppmk);
  return E_NOTIMPL;
}
HRESULT TNulWBContainer::GetContainer(IOleContainer** ppContainer) {
  Clear(ppContainer);
  return E_NOINTERFACE;
}
HRESULT TNulWBContainer::ShowObject() { return S_OK; }
HRESULT TNulWBContainer::OnShowWindow(BOOL) { return S_OK; }
HRESULT TNulWBContainer::RequestNewObjectLayout() { return E_NOTIMPL; }
