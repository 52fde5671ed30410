// TNulWBContainer: makes itself the client site and document host of a browser control and
// gives every question the neutral answer that leaves the browser's own behaviour in place.
// It exists to be derived from (TWBContainer changes two answers).
#pragma once

#include "platform/IntfDocHostUIHandler.h"
#include "platform/WebBrowser.h"

class TNulWBContainer : public IDocHostUIHandler, public IOleClientSite {
 public:
  // Attaches itself to the browser; throws EAssertionFailed when no browser is given.
  explicit TNulWBContainer(TWebBrowser* browser);
  // Detaches itself first, so that the browser keeps no pointer to it.
  virtual ~TNulWBContainer();
  TNulWBContainer(const TNulWBContainer&) = delete;
  TNulWBContainer& operator=(const TNulWBContainer&) = delete;

  TWebBrowser* Browser;  // required, not owned

  // IUnknown. Not reference counted: the owner creates and destroys the object explicitly.
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDocHostUIHandler
  HRESULT ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved,
                          IDispatch* pdispReserved) override;
  HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) override;
  HRESULT ShowUI(DWORD dwID, IOleInPlaceActiveObject* pActiveObject,
                 IOleCommandTarget* pCommandTarget, IOleInPlaceFrame* pFrame,
                 IOleInPlaceUIWindow* pDoc) override;
  HRESULT HideUI() override;
  HRESULT UpdateUI() override;
  HRESULT EnableModeless(BOOL fEnable) override;
  HRESULT OnDocWindowActivate(BOOL fActivate) override;
  HRESULT OnFrameWindowActivate(BOOL fActivate) override;
  HRESULT ResizeBorder(const RECT* prcBorder, IOleInPlaceUIWindow* pUIWindow,
                       BOOL fRameWindow) override;
  HRESULT TranslateAccelerator(MSG* lpMsg, const GUID* pguidCmdGroup, DWORD nCmdID) override;
  HRESULT GetOptionKeyPath(LPOLESTR* pchKey, DWORD dw) override;
  HRESULT GetDropTarget(IDropTarget* pDropTarget, IDropTarget** ppDropTarget) override;
  HRESULT GetExternal(IDispatch** ppDispatch) override;
  HRESULT TranslateUrl(DWORD dwTranslate, OLECHAR* pchURLIn, OLECHAR** ppchURLOut) override;
  HRESULT FilterDataObject(IDataObject* pDO, IDataObject** ppDORet) override;

  // IOleClientSite
  HRESULT SaveObject() override;
  HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) override;
  HRESULT GetContainer(IOleContainer** ppContainer) override;
  HRESULT ShowObject() override;
  HRESULT OnShowWindow(BOOL fShow) override;
  HRESULT RequestNewObjectLayout() override;

 protected:
  // Makes the site (this object's IOleClientSite, or nullptr to detach) the browser's client
  // site. Throws when the browser's default interface offers no IOleObject.
  void AttachClientSite(IOleClientSite* site);
};
