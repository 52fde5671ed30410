// The WebKitGTK browser control with the configurable host attached, in a real window under
// Xvfb, driven with xdotool.
#include <gtest/gtest.h>

#include "Main Application/UContainer.h"
#include "platform/gtk/WebKitBrowser.h"
#include "tests/support/GtkTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// The host, counting what the browser asks of it; detachable without being destroyed.
struct CountingHost : TWBContainer {
  using TWBContainer::TWBContainer;
  // Both overrides count first and then hand over to TWBContainer, so the browser gets the answers
  // an ordinary host would give.
  int hostInfoCalls = 0, contextMenuCalls = 0;
  HRESULT GetHostInfo(DOCHOSTUIINFO* info) override {
    ++hostInfoCalls;
    return TWBContainer::GetHostInfo(info);
  }
  HRESULT ShowContextMenu(DWORD id, POINT* point, IUnknown* a, IDispatch* b) override {
    ++contextMenuCalls;
    return TWBContainer::ShowContextMenu(id, point, a, b);
  }
  // Passing a null site cuts the browser loose from the host while the object lives on, so its
  // counters can still be read afterwards.
  void Detach() { AttachClientSite(nullptr); }
};

// Member order matters here: host_ is built from the address of browser_, so browser_ has to be
// declared before it. Both exist by the time the constructor body puts the browser's widget into
// the window.
class BrowserControlTest : public ::testing::Test {
 protected:
  BrowserControlTest() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 480, 320);
    gtk_container_add(GTK_CONTAINER(window_), browser_.Widget());
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    gtk_widget_show_all(window_);
    browser_.OnDocumentComplete = [this](TWebKitBrowser&, const std::string& url) {
      completed_.push_back(url);
    };
  }
  ~BrowserControlTest() override {
    // The host goes while the browser it was attached to still exists. The widget is then taken
    // out of the window, because destroying a GTK container destroys its children too, and
    // browser_ itself is not destroyed until this body has ended.
    host_.reset();
    gtk_container_remove(GTK_CONTAINER(window_), browser_.Widget());
    gtk_widget_destroy(window_);
  }

  // Writes the page and opens it; returns once the document is complete.
  void Open(const std::string& html) {
    // The number of pages completed so far names the file: a test's first Open writes page0.html,
    // its second page1.html. OnlyTheGivenPageEverShows relies on that first name.
    const std::string path = dir_ / ("page" + std::to_string(completed_.size()) + ".html");
    WriteFileBytes(path, html);
    // Taken before Navigate, so that a completion arriving at any time afterwards counts. A failed
    // ASSERT in this helper leaves the helper, not the test that called it.
    const auto before = completed_.size();
    browser_.Navigate(path);
    ASSERT_TRUE(WaitUntil([&] { return completed_.size() > before; })) << "page did not load";
    ASSERT_EQ(completed_.back(), "file://" + path);
    WaitForPaint();
  }
  // Returns once the page has drawn a frame (what the mouse meets is what it shows).
  void WaitForPaint() {
    // A frame callback runs before its own frame is painted, so one would be too early; the
    // second, nested one runs when the next frame is due. The flag is cleared first, or a value
    // left by an earlier call would end the wait at once.
    Js("window.testPainted = false; requestAnimationFrame(() => requestAnimationFrame(() => { window.testPainted = true; }))");
    ASSERT_TRUE(WaitUntil([&] { return Js("window.testPainted") == "true"; })) << "the page did not draw";
  }
  // Mouse actions (xdotool's words) that end with the button let go; returns once the page has
  // seen that (a drag's or a click's "mouseup").
  void MouseUntilUp(const std::string& actions) {
    // The listener is in place before the mouse moves, so a quick release is not missed. Capturing
    // on the window sees the event ahead of handlers on the page's elements, and "once" keeps
    // listeners from piling up over several calls.
    Js("window.testMouseUp = false; addEventListener('mouseup', () => { window.testMouseUp = true; }, { once: true, capture: true })");
    Xdotool(actions);
    ASSERT_TRUE(WaitUntil([&] { return Js("window.testMouseUp") == "true"; }, 5s)) << "the page did not see " << actions;
  }
  // Results come back as JSON text, which is why strings are compared with their quotes on: an
  // empty selection reads as two quote marks. When there is no value the text is "<exception>".
  std::string Js(const std::string& script) { return EvalJs(browser_.View(), script).value_or("<exception>"); }
  // Turns a point in the view into the screen position xdotool needs. With the view's origin at
  // (1, 1), At(100, 100) gives (101, 101).
  std::pair<int, int> At(int x, int y) {
    auto [ox, oy] = WindowOrigin(GTK_WIDGET(browser_.View()));
    return {ox + x, oy + y};
  }

  TempDir dir_;
  GtkWidget* window_;
  TWebKitBrowser browser_;
  std::unique_ptr<CountingHost> host_ = std::make_unique<CountingHost>(&browser_);
  std::vector<std::string> completed_;
};

// At 4000 pixels each way the block overflows the 480 x 320 window in both directions, while the
// text stays at the top, within reach of the drags.
const char kTallPage[] =
    "<!DOCTYPE html><html><body><p id=p>Some text to select in the page.</p>"
    "<div style='height:4000px;width:4000px;background:linear-gradient(red,blue)'></div></body></html>";

TEST_F(BrowserControlTest, HiddenScrollBarsBorderAndSelectionAreHonoured) {
  // Set before the page is opened, since the host is asked for its settings by the time a document
  // shows.
  host_->ScrollBarsVisible = host_->BorderVisible = host_->TextSelectable = false;
  Open(kTallPage);
  // The mask picks three bits (8 + 4 + 1) and wants them set together; other flags are ignored.
  // 0xF would pass, 0x5 would not.
  EXPECT_EQ(browser_.HostFlags() & 0xD, 0xDu);
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(browser_.Widget())), GTK_SHADOW_NONE);
  // No scroll bar takes room from the view, and the document cannot be scrolled by the user.
  EXPECT_EQ(Js("[innerWidth - document.documentElement.clientWidth,"
               " innerHeight - document.documentElement.clientHeight,"
               " getComputedStyle(document.documentElement).overflowY]"),
            "[0,0,\"hidden\"]");
  auto [x, y] = At(100, 100);
  // Button 5 is one wheel step down in X.
  Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 5 click 5 click 5");
  KeepRunning(300ms);  // what must not happen has no moment to wait for
  EXPECT_EQ(Js("scrollY"), "0") << "the wheel scrolled a document without scroll bars";
  Screenshot("browser-no-scrollbars");

  // A drag across the text selects nothing.
  auto [x0, y0] = At(10, 20);
  auto [x1, y1] = At(200, 22);
  MouseUntilUp("mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
               std::to_string(x1) + " " + std::to_string(y1) + " mouseup 1");
  EXPECT_EQ(Js("getSelection().toString()"), "\"\"");
}

TEST_F(BrowserControlTest, WithDefaultsTheViewScrollsAndTextSelects) {
  Open(kTallPage);
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(browser_.Widget())), GTK_SHADOW_IN);
  EXPECT_EQ(Js("innerWidth - document.documentElement.clientWidth > 0"), "true")
      << "a scroll bar should take room here, or the hidden case proves nothing";
  auto [x, y] = At(100, 100);
  Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 5 click 5 click 5");
  EXPECT_TRUE(WaitUntil([&] { return Js("scrollY") != "0"; }, 3s)) << "the wheel did not scroll";
  // Back to the top, or the wheel would have moved the paragraph away from the point where the
  // drag starts.
  Js("scrollTo(0, 0)");
  WaitForPaint();
  auto [x0, y0] = At(10, 20);
  auto [x1, y1] = At(200, 22);
  MouseUntilUp("mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 mousemove " +
               std::to_string(x1) + " " + std::to_string(y1) + " mouseup 1");
  EXPECT_NE(Js("getSelection().toString()"), "\"\"") << "the control check itself is broken";
}

TEST_F(BrowserControlTest, HostStyleSheetAppliesBeneathThePagesOwnRules) {
  // The host's colours come back in decimal: #EBEBEB is 235 three times, #123456 is 18, 52, 86,
  // which the span inherits from the body. Both sheets have a rule for "p" with the same selector,
  // so only their precedence decides: the page's gives 1, 2, 3, the host's would give 0, 255, 0.
  // The line break also puts a CRLF through the host's sheet.
  host_->HostCss = "body { background-color: #EBEBEB; color: #123456; }\r\np { color: #00FF00; }";
  Open("<html><head><style>p { color: rgb(1, 2, 3); }</style></head>"
       "<body><p id=p>own rule</p><span id=s>host rule</span></body></html>");
  EXPECT_EQ(Js("[getComputedStyle(document.body).backgroundColor,"
               " getComputedStyle(document.getElementById('s')).color,"
               " getComputedStyle(document.getElementById('p')).color]"),
            "[\"rgb(235, 235, 235)\",\"rgb(18, 52, 86)\",\"rgb(1, 2, 3)\"]");
}

TEST_F(BrowserControlTest, RightClickAsksTheHostAndShowsNoMenuWhenItSaysSo) {
  Open(kTallPage);
  auto [x, y] = At(50, 60);
  const std::string click = "mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3";

  Xdotool(click);  // the host leaves the menu to the browser: WebKit's own shows
  EXPECT_TRUE(WaitUntil([] { return AnyPopupShowing(); }, 3s)) << "the control check itself is broken";
  EXPECT_EQ(host_->contextMenuCalls, 1);
  // An open menu holds the pointer, so it has to be gone before the second click can reach the
  // page.
  Xdotool("key Escape");
  WaitUntil([] { return !AnyPopupShowing(); }, 3s);

  // Changed without loading the page again. The count reaching 2 shows that the second click did
  // get to the host, so a missing menu is its answer and not a lost click.
  host_->CustomContextMenu = true;
  Xdotool(click);
  EXPECT_TRUE(WaitUntil([&] { return host_->contextMenuCalls == 2; }, 3s));
  KeepRunning(500ms);  // a menu that must not open has no moment to wait for
  EXPECT_FALSE(AnyPopupShowing()) << "a context menu opened";
  Screenshot("browser-no-context-menu");
}

TEST_F(BrowserControlTest, AfterDetachingNoCallReachesTheOldSite) {
  Open(kTallPage);
  EXPECT_GE(host_->hostInfoCalls, 1) << "the host was asked before the document showed";
  host_->Detach();
  // Read after detaching, so calls made by the detaching itself do not count against the test.
  const int hostInfo = host_->hostInfoCalls, menus = host_->contextMenuCalls;
  // A fresh load and a right click are the two occasions on which an attached host was called.
  Open(kTallPage);
  auto [x, y] = At(50, 60);
  Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 3");
  KeepRunning(500ms);  // a call that must not come has no moment to wait for
  Xdotool("key Escape");
  EXPECT_EQ(host_->hostInfoCalls, hostInfo);
  EXPECT_EQ(host_->contextMenuCalls, menus);
}

// Only the page given to Navigate ever shows: whatever tries to lead elsewhere is refused, and
// only that page's own messages reach the program.
TEST_F(BrowserControlTest, OnlyTheGivenPageEverShows) {
  WriteFileBytes(dir_ / "other.html",
                 "<p id=other>other</p><script>window.webkit.messageHandlers.probe.postMessage({from: 'other'})</script>");
  std::vector<std::string> messages, opened;
  // Registered before Open, because the page posts while it loads. A message without "from" is
  // kept as "?", so it still upsets the final comparison.
  browser_.AddScriptMessageHandler("probe", [&](const TWebKitBrowser::ScriptMessage& m) {
    messages.push_back(m.count("from") ? m.at("from") : "?");
  });
  browser_.OnOpenExternal = [&](const std::string& uri) { opened.push_back(uri); };
  std::vector<std::string> dropped;
  browser_.OnFileDropped = [&](const std::string& path) { dropped.push_back(path); };
  Open("<style>a { display: block; height: 40px; }</style><p id=own>own</p>"
       "<a id=link href='other.html'>link</a><a id=ext href='https://example.org/' target=_blank>external</a>"
       "<form id=form action='other.html'></form>"
       "<iframe src='other.html'></iframe>"
       "<iframe srcdoc=\"<script>window.webkit.messageHandlers.probe.postMessage({from: 'inner frame'})</script>\"></iframe>"
       "<iframe sandbox=allow-scripts srcdoc=\"<script>window.webkit.messageHandlers.probe.postMessage({from: 'sandboxed frame'})</script>\"></iframe>"
       "<script>window.webkit.messageHandlers.probe.postMessage({from: 'own'})</script>");
  const std::string page = completed_.back();
  // Aims 20 pixels inside the element, the middle of a link's 40 pixel height. The rectangle is
  // relative to the view, as At expects. The pattern takes whole numbers: "[28,36]" yields two
  // values, "[28.5,36]" stops after the first and fails the assertion.
  const auto click = [&](const char* id) {
    const auto box = Js(std::string("(r => [r.left + 20, r.top + 20])(document.getElementById('") + id +
                        "').getBoundingClientRect())");
    int left = 0, top = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), "[%d,%d]", &left, &top), 2) << box;
    auto [x, y] = At(left, top);
    Xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  };
  const auto drop = [&](const std::string& uri) {
    DragSource source(uri);
    auto [x, y] = At(300, 200);
    ASSERT_TRUE(source.DragTo(x, y));
  };
  // GLib allocates this string, and the drop row reads it when the loop runs, so it is freed after
  // the last row.
  const gchar* otherUri = g_filename_to_uri((dir_ / "other.html").c_str(), nullptr, nullptr);
  struct Case {
    const char* name;
    std::function<void()> attempt;
  } cases[] = {
      {"script sets window.location", [&] { Js("location.href = 'other.html'"); }},
      {"script goes to a web site", [&] { Js("location.href = 'https://example.org/'"); }},
      {"form submission", [&] { Js("document.getElementById('form').submit()"); }},
      {"refresh to another page", [&] {
         Js("(m => { m.httpEquiv = 'refresh'; m.content = '0; url=other.html'; document.head.appendChild(m); })"
            "(document.createElement('meta'))");
       }},
      {"script opens a window", [&] { Js("open('other.html')"); }},
      {"link clicked", [&] { click("link"); }},
      {"external link clicked", [&] { click("ext"); }},
      {"local page dropped", [&] { drop(otherUri); }},
      {"link dropped", [&] { drop("https://example.org/"); }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (Js("location.href") != "\"" + page + "\"") {  // so that each row starts from the page
      browser_.Navigate(dir_ / "page0.html");
      ASSERT_TRUE(WaitUntil([&] { return Js("location.href") == "\"" + page + "\""; }));
      WaitForPaint();
    }
    row.attempt();
    KeepRunning(800ms);  // a navigation that must not happen has no moment to wait for
    // The address alone would not reveal another document shown under the same URL; the element
    // "own" is in the given page and not in other.html.
    EXPECT_EQ(Js("[location.href, !!document.getElementById('own')]"), "[\"" + page + "\",true]");
    EXPECT_EQ(completed_.back(), page);
  }
  // Exactly one entry: the script's jump to the same address and the dropped link must not add a
  // second.
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/"}) << "only the external link opens outside";
  // The page posts "own" each time it loads, so a single entry also means that no row made the
  // loop open it again.
  EXPECT_EQ(messages, std::vector<std::string>{"own"}) << "a message came from another document";
  EXPECT_EQ(dropped, std::vector<std::string>{dir_ / "other.html"}) << "the dropped file is told to the owner, once";
  g_free(const_cast<gchar*>(otherUri));
}

}  // namespace
