// TWBContainer: the browser host the main window uses. It changes two answers of the neutral
// host: the context menu, and the host information that tells the browser to hide its scroll
// bars, border and text selection, to follow the visual theme, and to apply a style sheet of
// the host's.
#pragma once

#include <string>

#include "Main Application/UNulContainer.h"

class TWBContainer : public TNulWBContainer {
 public:
  explicit TWBContainer(TWebBrowser* browser);

  // Set by the owner after construction, before the first document loads.
  bool CustomContextMenu = false;  // true: never the browser's own menu; the control's, if any
  bool ScrollBarsVisible = true;
  bool BorderVisible = true;
  bool TextSelectable = true;
  std::string HostCss;  // applied to every document beneath the document's own styles

  HRESULT ShowContextMenu(DWORD dwID, POINT* ppt, IUnknown* pcmdtReserved,
                          IDispatch* pdispReserved) override;
  HRESULT GetHostInfo(DOCHOSTUIINFO* pInfo) override;
};
