// The neutral and configurable browser hosts, against a browser control in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "Main Application/UContainer.h"
#include "platform/Assertions.h"
#include "tests/support/FakeBrowser.h"
#include "tests/support/FakeSystems.h"

namespace {

// An address that is not null and is never followed. An out pointer starts with it, so a null
// afterwards proves that the call wrote to it.
IUnknown* const kSentinel = reinterpret_cast<IUnknown*>(0x1);

// The same marker for any interface type, for out parameters that need their own pointer type.
template <typename T>
T* Sentinel() {
  return reinterpret_cast<T*>(0x1);
}

// An assertion failure's message has a fixed form that names the file and the line; the line
// must be the one that holds VEILMARK_ASSERT(condition) in that file (found in the source, so
// lines added above the assertion change nothing here).
void ExpectAssertionAt(const EAssertionFailed& error, const std::string& file, const std::string& condition) {
  const std::string what = error.what();
  std::smatch parts;
  // The assertion returns from this helper alone when the form does not match, so parts is not
  // read without a match.
  ASSERT_TRUE(std::regex_match(what, parts, std::regex(R"(Assertion failure \(([^,/]+), line ([0-9]+)\))"))) << what;
  // The message has the bare file name, so the folder is cut off: "Main
  // Application/UNulContainer.cpp" becomes "UNulContainer.cpp".
  EXPECT_EQ(parts[1].str(), file.substr(file.rfind('/') + 1)) << what;
  std::ifstream source(std::string(SOURCE_DIR) + "/" + file);
  std::string line;
  // Reads as many lines as the message's number says, so line ends up holding that very line: for
  // 3, the third one read.
  for (int number = std::stoi(parts[2].str()); number > 0 && std::getline(source, line); --number) {
  }
  // The condition is searched for as text, so callers must spell it exactly as the source does,
  // spaces included.
  EXPECT_NE(line.find("VEILMARK_ASSERT(" + condition + ");"), std::string::npos)
      << what << " names the line \"" << line << "\"";
}

TEST(NulContainerTest, EveryMethodGivesItsNeutralAnswerAndClearsItsOutInterface) {
  FakeWebBrowser browser;
  TNulWBContainer host(&browser);
  // The host has two interface bases, and each method is called through the one that declares it,
  // as a browser would call it.
  IDocHostUIHandler& ui = host;
  IOleClientSite& site = host;
  POINT point{1, 2};
  IMoniker* moniker = Sentinel<IMoniker>();
  IOleContainer* container = Sentinel<IOleContainer>();
  IDropTarget* drop = Sentinel<IDropTarget>();
  IDispatch* external = Sentinel<IDispatch>();
  IDataObject* data = Sentinel<IDataObject>();
  OLECHAR* url = reinterpret_cast<OLECHAR*>(0x1);
  DOCHOSTUIINFO info{};
  // A value no answer would produce by chance, so the check further down can tell that the record
  // was left alone.
  info.dwFlags = 0x1234;

  struct Row {
    const char* name;
    HRESULT got;
    HRESULT expected;
  };
  // The calls happen while this array is built, from top to bottom, so every out pointer has its
  // final value before the loop starts.
  const Row rows[] = {
      {"ShowContextMenu", ui.ShowContextMenu(0, &point, nullptr, nullptr), S_FALSE},
      {"GetHostInfo", ui.GetHostInfo(&info), S_OK},
      {"ShowUI", ui.ShowUI(0, nullptr, nullptr, nullptr, nullptr), S_OK},
      {"HideUI", ui.HideUI(), S_OK},
      {"UpdateUI", ui.UpdateUI(), S_OK},
      {"EnableModeless", ui.EnableModeless(1), S_OK},
      {"OnDocWindowActivate", ui.OnDocWindowActivate(1), S_OK},
      {"OnFrameWindowActivate", ui.OnFrameWindowActivate(1), S_OK},
      {"ResizeBorder", ui.ResizeBorder(nullptr, nullptr, 1), S_FALSE},
      {"TranslateAccelerator", ui.TranslateAccelerator(nullptr, nullptr, 0), S_FALSE},
      {"GetOptionKeyPath", ui.GetOptionKeyPath(nullptr, 0), E_FAIL},
      {"GetDropTarget", ui.GetDropTarget(nullptr, &drop), E_FAIL},
      {"GetExternal", ui.GetExternal(&external), E_FAIL},
      {"TranslateUrl", ui.TranslateUrl(0, nullptr, &url), E_FAIL},
      {"FilterDataObject", ui.FilterDataObject(nullptr, &data), S_FALSE},
      {"SaveObject", site.SaveObject(), S_OK},
      {"GetMoniker", site.GetMoniker(0, 0, &moniker), E_NOTIMPL},
      {"GetContainer", site.GetContainer(&container), E_NOINTERFACE},
      {"ShowObject", site.ShowObject(), S_OK},
      {"OnShowWindow", site.OnShowWindow(1), S_OK},
      {"RequestNewObjectLayout", site.RequestNewObjectLayout(), E_NOTIMPL},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.got, row.expected);
  }
  EXPECT_EQ(info.dwFlags, 0x1234u) << "the neutral host leaves the record as received";
  // The out pointers are null even where the call failed. COM callers may rely on that, and a
  // leftover value could be released as if it were an interface.
  EXPECT_EQ(moniker, nullptr);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(drop, nullptr);
  EXPECT_EQ(external, nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(url, nullptr);
}

TEST(NulContainerTest, AnswersQueriesForItsThreeInterfacesOnly) {
  FakeWebBrowser browser;
  TNulWBContainer host(&browser);
  void* out = kSentinel;
  EXPECT_EQ(host.QueryInterface(IID_IUnknown, &out), S_OK);
  // The class holds IUnknown twice, once through each interface, so the answer to IID_IUnknown has
  // to be one fixed choice. COM compares these pointers to decide whether two interfaces belong to
  // one object.
  EXPECT_EQ(out, static_cast<IDocHostUIHandler*>(&host));
  EXPECT_EQ(host.QueryInterface(IID_IDocHostUIHandler, &out), S_OK);
  EXPECT_EQ(out, static_cast<IDocHostUIHandler*>(&host));
  EXPECT_EQ(host.QueryInterface(IID_IOleClientSite, &out), S_OK);
  // The site is another base at its own address, so the cast matters: handing out the handler's
  // pointer here would fail.
  EXPECT_EQ(out, static_cast<IOleClientSite*>(&host));
  for (const IID& other : {IID_IOleObject, IID_IWebBrowser2}) {
    // Set back to the marker on every pass, so a null left by the previous query cannot pass for
    // this one's.
    out = kSentinel;
    EXPECT_EQ(host.QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(NulContainerTest, ReferenceCountingIsOff) {
  FakeWebBrowser browser;
  auto* host = new TNulWBContainer(&browser);
  for (int i = 0; i < 5; ++i) {
    // The fixed answer of all ones shows that no count is kept.
    EXPECT_EQ(host->AddRef(), static_cast<ULONG>(-1));
    EXPECT_EQ(host->Release(), static_cast<ULONG>(-1));
  }
  // Together with the loop above this makes ten releases against five AddRefs; an object that
  // counted would have deleted itself by now.
  for (int i = 0; i < 5; ++i) host->Release();
  EXPECT_EQ(host->SaveObject(), S_OK) << "still alive";
  // The host belongs to whoever created it, and only this delete ends it.
  delete host;
}

TEST(NulContainerTest, AttachesAtConstructionAndDetachesAtDestruction) {
  FakeWebBrowser browser;
  IOleClientSite* attached = nullptr;
  {
    TNulWBContainer host(&browser);
    // Kept for comparing addresses after construction; the host itself ends with this block.
    attached = static_cast<IOleClientSite*>(&host);
    ASSERT_EQ(browser.sites.size(), 1u);
    EXPECT_EQ(browser.sites[0], attached);
  }
  // The fake lists each site it is given, so the second entry is the destructor taking the site
  // away. Without that the browser would keep a pointer to a dead host.
  ASSERT_EQ(browser.sites.size(), 2u);
  EXPECT_EQ(browser.sites[1], nullptr);
}

TEST(NulContainerTest, ConstructionFailuresSayWhy) {
  try {
    TNulWBContainer host(nullptr);
    FAIL() << "a host without a browser must not construct";
  } catch (const EAssertionFailed& error) {
    ExpectAssertionAt(error, "Main Application/UNulContainer.cpp", "browser != nullptr");
  }
  FakeWebBrowser browser;
  // The fake now refuses the interface through which a site is set, so the constructor has nowhere
  // to attach.
  browser.offersOleObject = false;
  try {
    TNulWBContainer host(&browser);
    FAIL() << "a browser without IOleObject cannot take a site";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Browser's Default interface does not support IOleObject");
  }
}

// Exposes the protected attach call to check its guard.
struct AttachProbe : TNulWBContainer {
  using TNulWBContainer::AttachClientSite;
  using TNulWBContainer::TNulWBContainer;
};

TEST(NulContainerTest, OnlyItsOwnSiteCanBeAttached) {
  FakeWebBrowser browser;
  // Two hosts of the same class, so the site offered below has the right type and only its
  // identity is wrong.
  AttachProbe host(&browser), other(&browser);
  try {
    host.AttachClientSite(static_cast<IOleClientSite*>(&other));
    FAIL();
  } catch (const EAssertionFailed& error) {
    ExpectAssertionAt(error, "Main Application/UNulContainer.cpp",
                      "site == nullptr || site == static_cast<IOleClientSite*>(this)");
  }
}

struct FakeThemes : platform::ThemeServices {
  bool available = true, enabled = true;
  bool ThemesAvailable() override { return available; }
  bool ThemesEnabled() override { return enabled; }
};

struct HostInfoTest : ::testing::Test {
  std::u16string Css(const DOCHOSTUIINFO& info) { return info.pchHostCss; }
  FakeThemes themes;
  // Members are built in this order and destroyed in reverse, so themes exists before its address
  // is taken and is still there when useThemes ends.
  UseThemeServices useThemes{&themes};
  FakeWebBrowser browser;
  TWBContainer host{&browser};
};

TEST_F(HostInfoTest, FlagsFollowTheOptionsAndTheTheme) {
  struct Row {
    const char* name;
    bool scroll, border, selectable, themesAvailable, themesEnabled;
    DWORD flags;
  };
  // The flags add up by OR: scroll bars off is 0x8, no border 0x4, no selection 0x1, together 0xD.
  // The theme adds 0x40000 when on and 0x80000 when available but off, and nothing when there are
  // no themes.
  const Row rows[] = {
      {"defaults, themes on", true, true, true, true, true, 0x40000},
      {"defaults, themes available but off", true, true, true, true, false, 0x80000},
      {"defaults, no themes", true, true, true, false, false, 0},
      {"no scroll bars", false, true, true, false, false, 0x8},
      {"no border", true, false, true, false, false, 0x4},
      {"no selection", true, true, false, false, false, 0x1},
      {"all hidden, themes on", false, false, false, true, true, 0xD | 0x40000},
      {"all hidden, themes off", false, false, false, true, false, 0xD | 0x80000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host.ScrollBarsVisible = row.scroll;
    host.BorderVisible = row.border;
    host.TextSelectable = row.selectable;
    themes.available = row.themesAvailable;
    themes.enabled = row.themesEnabled;
    DOCHOSTUIINFO info;
    // Filled with junk so that a field the host forgets to set shows up as a wrong value, not as a
    // lucky zero.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(host.GetHostInfo(&info), S_OK);
    EXPECT_EQ(info.cbSize, sizeof(DOCHOSTUIINFO)) << "the record's own size, 32 bytes on 64-bit builds";
    EXPECT_EQ(info.dwFlags, row.flags);
    EXPECT_EQ(info.dwDoubleClick, 0u);
    EXPECT_EQ(info.pchHostNS, nullptr);
    ASSERT_NE(info.pchHostCss, nullptr);
    EXPECT_EQ(Css(info), u"") << "an empty style sheet is still a valid string";
    // The string belongs to the caller, so each row frees its own.
    CoTaskMemFree(info.pchHostCss);
  }
}

TEST_F(HostInfoTest, StyleSheetIsAUtf16CopyFromTheTaskAllocator) {
  // Static, so the lambda can write to it without a capture.
  static std::size_t requested;
  UseTaskAllocator counting([](std::size_t size) {
    requested = size;
    return std::malloc(size);
  });
  host.HostCss = "body { font-family: \"Fira Sans\"; } /* \xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x92 */";
  DOCHOSTUIINFO info{};
  ASSERT_EQ(host.GetHostInfo(&info), S_OK);
  const std::u16string expected = u"body { font-family: \"Fira Sans\"; } /* \u00E9t\u00E9 \U0001F512 */";
  EXPECT_EQ(Css(info), expected);
  // Sizes are in bytes: 47 UTF-16 units, with the emoji counting as two, plus the terminator make
  // 48 units or 96 bytes.
  EXPECT_EQ(requested, (expected.size() + 1) * 2);
  CoTaskMemFree(info.pchHostCss);
}

TEST_F(HostInfoTest, AllocatorFailureGivesEFailWithoutEscaping) {
  // The allocation fails here, and the host must answer with a code and a null string; an
  // exception must not cross the COM call.
  UseTaskAllocator failing([](std::size_t) -> void* { return nullptr; });
  host.HostCss = "body {}";
  DOCHOSTUIINFO info{};
  EXPECT_EQ(host.GetHostInfo(&info), E_FAIL);
  EXPECT_EQ(info.pchHostCss, nullptr);
  EXPECT_EQ(host.GetHostInfo(nullptr), E_FAIL);
}

TEST_F(HostInfoTest, ContextMenuFollowsCustomContextMenu) {
  POINT point{40, 50};
  // S_FALSE tells the browser that the host showed nothing, so the browser brings up its own menu.
  EXPECT_EQ(host.ShowContextMenu(0, &point, nullptr, nullptr), S_FALSE);
  host.CustomContextMenu = true;
  // S_OK without a popup still claims the click, which suppresses the browser's menu too.
  EXPECT_EQ(host.ShowContextMenu(0, &point, nullptr, nullptr), S_OK) << "no menu at all";
  FakePopupMenu menu;
  browser.popup = &menu;
  EXPECT_EQ(host.ShowContextMenu(0, &point, nullptr, nullptr), S_OK);
  // One entry: the menu opened once, at the point given, and not during the calls made before it
  // was attached.
  EXPECT_EQ(menu.shownAt, (std::vector<std::pair<int, int>>{{40, 50}}));
}

}  // namespace
