// The leak audit in the window's "Lock a folder…" dialog, hosted in this test's own process under
// Xvfb: the dialog filled in and its Lock pressed, the job run to its summary, and the files that
// still show the locked pages' text listed under it; none listed when no file does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "Main Application/FolderDialog.h"
#include "tests/support/GtkTestSupport.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixture = LEAK_FIXTURE;

// Every widget under `widget`, in the order GTK holds them (the form's entries top to bottom).
void Walk(GtkWidget* widget, const std::function<void(GtkWidget*)>& visit) {
  visit(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child; child = child->next) Walk(GTK_WIDGET(child->data), visit);
    g_list_free(children);
  }
}

GtkWidget* Named(GtkWidget* root, const char* name) {
  GtkWidget* found = nullptr;
  Walk(root, [&](GtkWidget* widget) {
    if (!found && std::string(gtk_widget_get_name(widget)) == name) found = widget;
  });
  return found;
}

struct FolderDialogAuditTest : ::testing::Test {
  TempDir dir;
  struct Owner {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    ~Owner() { gtk_widget_destroy(window); }
  } owner;  // goes after the dialog
  TFolderDialog dialog{GTK_WINDOW(owner.window), dir / "veilmark.ini"};

  // Fills the form (folder to lock, folder to write, the password twice) and presses Lock; waits
  // for the summary. Returns the rows of the findings list: file, where, page, text.
  std::vector<std::vector<std::string>> LockAndList(const std::string& source, const std::string& output) {
    dialog.Present();
    std::vector<GtkWidget*> entries;
    GtkWidget* lock = nullptr;
    Walk(dialog.Handle(), [&](GtkWidget* widget) {
      if (GTK_IS_ENTRY(widget)) entries.push_back(widget);
      if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
          std::string(gtk_button_get_label(GTK_BUTTON(widget))) == "_Lock")
        lock = widget;
    });
    // Top to bottom, as a person sees them (a grid holds its children in no such order).
    const auto gridRow = [](GtkWidget* entry) {
      gint top = 0;
      gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(entry)), entry, "top-attach", &top, nullptr);
      return top;
    };
    std::sort(entries.begin(), entries.end(), [&](GtkWidget* a, GtkWidget* b) { return gridRow(a) < gridRow(b); });
    EXPECT_GE(entries.size(), 4u);  // the four to fill first, then the optional ones
    EXPECT_NE(lock, nullptr);
    if (entries.size() < 4 || !lock) return {};
    gtk_entry_set_text(GTK_ENTRY(entries[0]), source.c_str());
    gtk_entry_set_text(GTK_ENTRY(entries[1]), output.c_str());
    gtk_entry_set_text(GTK_ENTRY(entries[2]), "Kingfisher Bay");
    gtk_entry_set_text(GTK_ENTRY(entries[3]), "Kingfisher Bay");
    gtk_button_clicked(GTK_BUTTON(lock));
    GtkWidget* stack = nullptr;
    Walk(dialog.Handle(), [&](GtkWidget* widget) {
      if (!stack && GTK_IS_STACK(widget)) stack = widget;
    });
    const bool ended =
        WaitUntil([&] { return std::string(gtk_stack_get_visible_child_name(GTK_STACK(stack))) == "summary"; }, 60s);
    GtkWidget* refusal = Named(dialog.Handle(), "FolderDialogError");
    EXPECT_TRUE(ended) << "showing " << gtk_stack_get_visible_child_name(GTK_STACK(stack)) << "; "
                       << (refusal ? gtk_label_get_text(GTK_LABEL(refusal)) : "");
    GtkWidget* view = Named(dialog.Handle(), "FolderDialogFindings");
    EXPECT_NE(view, nullptr);
    std::vector<std::vector<std::string>> rows;
    if (!view) return rows;
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    GtkTreeIter row;
    for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
      std::vector<std::string> cells;
      for (int column = 0; column < 4; ++column) {
        gchar* text = nullptr;
        gtk_tree_model_get(model, &row, column, &text, -1);
        cells.push_back(text ? text : "");
        g_free(text);
      }
      rows.push_back(cells);
    }
    return rows;
  }
};

TEST_F(FolderDialogAuditTest, TheFilesThatStillShowLockedTextAreListedUnderTheSummary) {
  // The leaky site with its two posts to lock: every page is locked, so the leaks left are the
  // files that are not pages.
  const std::string source = dir / "site";
  fs::copy(kFixture + "/leaky", source, fs::copy_options::recursive);
  fs::copy(kFixture + "/locked", source, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  const auto rows = LockAndList(source, dir / "out");
  Screenshot("folder-dialog-findings");
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows.front(), (std::vector<std::string>{"archive/harbour-plans.txt.gz", "1 (gzip)",
                                                    "index.html", "\"Until ... station\""}));
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"sitemap.xml", "8", "title of posts/staff-retreat.html",
                                                   "\"Staff ... Point\""}));
  std::set<std::string> files;
  for (const auto& row : rows) files.insert(row[0]);
  EXPECT_EQ(files, (std::set<std::string>{"archive/harbour-plans.txt.gz", "archive/staff-retreat.md.br",
                                          "assets/chunk-3f9a1c.js", "feed.xml", "posts/harbour-plans.md",
                                          "search/search_index.json", "sitemap.xml"}));
  GtkWidget* line = Named(dialog.Handle(), "FolderDialogAudit");
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(line));
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(line))),
            "7 files in the folder written still show text of the locked pages; leave them out or remove them "
            "before publishing:");

  // The same dialog again, on the two posts alone: nothing else shows their text, so no line and
  // no list.
  EXPECT_TRUE(LockAndList(kFixture + "/locked", dir / "posts-out").empty());
  EXPECT_FALSE(gtk_widget_get_visible(line));
  EXPECT_FALSE(gtk_widget_get_visible(gtk_widget_get_parent(Named(dialog.Handle(), "FolderDialogFindings"))));
  Screenshot("folder-dialog-clean");
}

}  // namespace
