/*
 * Answers the browser's questions about context menu and appearance from the fields the owner has
 * set. GetHostInfo builds its record from scratch at each call, and an exception inside it becomes
 * E_FAIL.
 */
#include "Main Application/UContainer.h"

#include <cstring>
#include <stdexcept>

#include "platform/CodePage.h"
#include "platform/ThemeServices.h"

TWBContainer::TWBContainer(TWebBrowser* browser) : TNulWBContainer(browser) {}

HRESULT TWBContainer::ShowContextMenu(DWORD, POINT* ppt, IUnknown*, IDispatch*) {
  // S_FALSE lets the browser show its own menu; S_OK suppresses it, even when the control has no
  // menu to pop up.
  if (!CustomContextMenu) return S_FALSE;
  if (TPopupMenu* menu = Browser->PopupMenu(); menu && ppt) menu->Popup(ppt->x, ppt->y);
  return S_OK;  // the browser shows nothing of its own
}

HRESULT TWBContainer::GetHostInfo(DOCHOSTUIINFO* pInfo) {
  try {
    if (!pInfo) throw std::invalid_argument("no host information record");
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->cbSize = kDocHostUIInfoSize;

    DWORD flags = 0;
    if (!ScrollBarsVisible) flags |= DOCHOSTUIFLAG_SCROLL_NO;
    if (!BorderVisible) flags |= DOCHOSTUIFLAG_NO3DBORDER;
    if (!TextSelectable) flags |= DOCHOSTUIFLAG_DIALOG;
    auto& themes = platform::CurrentThemeServices();
    // Themes on sets THEME, available but off sets NOTHEME, and not available sets neither.
    if (themes.ThemesEnabled())
      flags |= DOCHOSTUIFLAG_THEME;
    else if (themes.ThemesAvailable())
      flags |= DOCHOSTUIFLAG_NOTHEME;
    pInfo->dwFlags = flags;

    // The browser frees the style sheet with the task allocator.
    const std::u16string css = platform::SystemCodePageToUtf16(HostCss);
    // One extra unit holds the terminating zero: three characters need (3 + 1) * sizeof(OLECHAR)
    // bytes.
    const std::size_t bytes = (css.size() + 1) * sizeof(OLECHAR);
    auto* copy = static_cast<OLECHAR*>(CoTaskMemAlloc(bytes));
    if (!copy) throw std::runtime_error("Task allocator can't allocate CSS string");
    std::memcpy(copy, css.c_str(), bytes);
    pInfo->pchHostCss = copy;
    return S_OK;
  } catch (...) {
    return E_FAIL;  // nothing may cross the interface boundary
  }
}
