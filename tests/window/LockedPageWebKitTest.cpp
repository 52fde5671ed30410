// Locked pages made by veilmark-cli, unlocked in WebKitGTK: the classic page's prompt is answered
// through the web view's script-dialog signal; the strong page's form is filled and submitted.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/Cli.h"
#include "tests/support/GtkTestSupport.h"
#include "tests/support/TempDir.h"

namespace {

// Locks fixture pages by calling the command line's entry point in-process, loads them in an
// offscreen WebKit view, and compares the result with the source page read through the same view.
// Lock writes the page, Evaluate loads it and runs a script in it, and BodyOf and UnlockStrong
// build on Evaluate for the classic and strong formats. The signal handlers share answer_,
// prompts_ and loaded_ with the test body, so answer_ has to be set before a load starts. The
// script below removes a leading SCRIPT from a clone, which leaves the live body as it was.
constexpr char kBodyWithoutLockScript[] =
    "(() => { const b = document.body.cloneNode(true);"
    " if (b.firstElementChild && b.firstElementChild.tagName === 'SCRIPT') b.firstElementChild.remove();"
    " return b.innerHTML; })()";

class LockedPageWebKitTest : public ::testing::Test {
 protected:
  LockedPageWebKitTest() {
    window_ = gtk_offscreen_window_new();
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
      auto* test = static_cast<LockedPageWebKitTest*>(self);
      // FALSE leaves other kinds of dialog to WebKit's own handling.
      if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;
      test->prompts_.push_back({webkit_script_dialog_get_message(dialog),
                                webkit_script_dialog_prompt_get_default_text(dialog)});
      if (test->answer_) webkit_script_dialog_prompt_set_text(dialog, test->answer_->c_str());
      // Without an answer set the prompt counts as cancelled.
      return TRUE;
    }), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
      // WebKit also ends a failed load with this event, so loaded_ means finished, not succeeded.
      if (event == WEBKIT_LOAD_FINISHED) static_cast<LockedPageWebKitTest*>(self)->loaded_ = true;
    }), this);
  }
  ~LockedPageWebKitTest() override { gtk_widget_destroy(window_); }

  // Loads the page, answering a prompt with `answer` (cancelling it without one); its body
  // without the lock script.
  std::string BodyOf(const std::string& path, std::optional<std::string> answer) {
    answer_ = std::move(answer);
    return Evaluate(path, kBodyWithoutLockScript);
  }

  // Each call writes the same locked.html, which --force lets it replace, so a path from an
  // earlier call then names the newer page. `format` is passed as a plain option, which is how the
  // strong tests hand in --share-link or --remember.
  std::string Lock(const std::string& source, const std::string& password, const char* format = "--classic") {
    const std::string locked = dir_ / "locked.html";
    std::istringstream in(password + "\n");
    std::ostringstream out, err;
    EXPECT_EQ(cli::Run({"lock", source, "-o", locked, "--force", format, "--password-stdin"}, {in, out, err, nullptr}), 0)
        << err.str();
    return locked;
  }

  // Loads the page and evaluates `script` once it has loaded (a JSON value).
  std::string Evaluate(const std::string& path, const std::string& script) {
    // Reset before the load starts: a true left from the previous page would end the wait at once,
    // and the script would run in the old document.
    loaded_ = false;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    webkit_web_view_load_uri(view_, uri);
    g_free(uri);
    EXPECT_TRUE(WaitUntil([&] { return loaded_; })) << path;
    return EvalJs(view_, script).value_or("<exception>");
  }

  // Opens a strong locked page and submits the password: the document's outerHTML once it is
  // unlocked, or "alert: " and the alert's text when it stays locked.
  std::string UnlockStrong(const std::string& path, const std::string& password) {
    // The form shows once the page has looked for a remembered key.
    (void)Evaluate(path, "1");
    EXPECT_TRUE(WaitUntil([&] {
      // Results are JSON text, so a boolean arrives as bare false, while strings keep their double
      // quotes.
      return EvalJs(view_, "document.getElementById('veilmark-form').hidden").value_or("") == "false";
    }, 30s)) << "the password form never shows";
    // requestSubmit fires the form's submit event, which submit() would skip, leaving a page's
    // submit handler unrun.
    const std::string submitted = EvalJs(view_,
        "(() => { const field = document.getElementById('veilmark-password');"
        " if (!field || document.getElementById('veilmark-form').hidden) return 'no form';"
        " field.value = " + Quoted(password) + "; document.getElementById('veilmark-form').requestSubmit();"
        " return 'submitted'; })()").value_or("<exception>");
    EXPECT_EQ(submitted, "\"submitted\"");
    std::string state;
    // The alert's element exists before it has text, so "alert: " alone means no verdict yet, and
    // an empty state means the script gave no value. Polling ends at "open" or at a filled alert
    // such as "alert: Wrong password.".
    EXPECT_TRUE(WaitUntil([&] {
      state = EvalJs(view_, "document.getElementById('veilmark-locked') ? 'alert: ' + "
                            "document.getElementById('veilmark-wrong').textContent : 'open'").value_or("");
      return state != "\"alert: \"" && !state.empty();
    }, 30s)) << state;
    if (state != "\"open\"") return state;
    return EvalJs(view_, "document.documentElement.outerHTML").value_or("<exception>");
  }

  // Makes a single-quoted JavaScript literal: it's becomes 'it\'s'. Only quotes and backslashes
  // are escaped, so the text must hold no line breaks.
  static std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }

  TempDir dir_;
  GtkWidget* window_;
  WebKitWebView* view_;
  // No value cancels the prompt; an empty string is sent as an answer.
  std::optional<std::string> answer_;
  bool loaded_ = false;
  // Message and default text of each prompt, in order. Loading a page does not clear it.
  std::vector<std::pair<std::string, std::string>> prompts_;
};

TEST_F(LockedPageWebKitTest, TheRightPasswordGivesBackTheBody) {
  for (const char* name : {"simple.html", "emoji-utf8.html", "windows-1252.html", "structure.html"}) {
    SCOPED_TRACE(name);
    const std::string source = std::string(FIXTURES_DIR) + "/" + name;
    const std::string expected = BodyOf(source, std::nullopt);
    // Drops whatever loading the source recorded, so the count below covers the locked page alone.
    prompts_.clear();
    EXPECT_EQ(BodyOf(Lock(source, "Kingfish"), "Kingfish"), expected);
    ASSERT_EQ(prompts_.size(), 1u);
    EXPECT_EQ(prompts_[0].first, "Enter password to decrypt or press cancel (no) to open the ecrypted page:");
    EXPECT_EQ(prompts_[0].second, " ");
  }
}

TEST_F(LockedPageWebKitTest, CancellingShowsLockedPage) {
  const std::string locked = Lock(std::string(FIXTURES_DIR) + "/simple.html", "Kingfish");
  EXPECT_EQ(BodyOf(locked, std::nullopt), "\"Locked page.\"");
  EXPECT_EQ(BodyOf(locked, ""), "\"Locked page.\"");
}

TEST_F(LockedPageWebKitTest, StrongPagesOpenToTheSourceDocument) {
  for (const char* name : {"simple.html", "emoji-utf8.html", "windows-1252.html", "structure.html"}) {
    SCOPED_TRACE(name);
    const std::string source = std::string(FIXTURES_DIR) + "/" + name;
    const std::string expected = Evaluate(source, "document.documentElement.outerHTML");
    // Without this check, a failed script on both sides would compare equal as "<exception>".
    ASSERT_NE(expected.find("<head>"), std::string::npos) << expected;
    EXPECT_EQ(UnlockStrong(Lock(source, "p\u00e4ss \u20ac", "--share-link"), "p\u00e4ss \u20ac"), expected);
  }
}

TEST_F(LockedPageWebKitTest, StrongPagesSayWrongPasswordAndRefuseADamagedPage) {
  const std::string locked = Lock(std::string(FIXTURES_DIR) + "/simple.html", "Kingfish", "--remember");
  EXPECT_EQ(UnlockStrong(locked, "Kingfisj"), "\"alert: Wrong password.\"");
  EXPECT_EQ(EvalJs(view_, "document.getElementById('veilmark-password').value"), "\"Kingfisj\"") << "the field is kept";

  // One changed character in the sealed text, the site id, a salt, the slot or the iteration count.
  const std::string page = ReadFileBytes(locked);
  for (const char* field : {"data-site=\"", "data-salt=\"", "data-page-salt=\"", "data-slots=\"p.", "data-iterations=\"", "\">"}) {
    SCOPED_TRACE(field);
    std::string damaged = page;
    // The search starts at the locked element's id, so earlier matches are passed over. Adding the
    // marker's length plus one lands on the value's second character: an iteration count of 600000
    // would become 670000.
    const std::size_t at = damaged.find(field, damaged.find("id=\"veilmark-locked\"")) + std::string(field).size() + 1;
    // A 7 becomes 8 and anything else becomes 7, so the character really changes.
    damaged[at] = damaged[at] == '7' ? '8' : '7';
    WriteFileBytes(dir_ / "damaged.html", damaged);
    EXPECT_EQ(UnlockStrong(dir_ / "damaged.html", "Kingfish"), "\"alert: Wrong password.\"");
  }
}

}  // namespace
