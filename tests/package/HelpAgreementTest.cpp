// The manual pages and the shell completions list the same options (and, for veilmark-cli, the
// same commands) as the programs' own --help. Both sides are read at test time, so a change to
// a program's options names exactly what the manual page or a completion still lacks or still
// lists after it was removed.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace {

using Names = std::set<std::string>;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

Names Matches(const std::string& text, const std::regex& pattern, int group = 1) {
  Names names;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) names.insert((*it)[group]);
  return names;
}

// What one side has and the other lacks, said both ways; empty when they agree.
std::string Difference(const Names& help, const Names& other, const std::string& otherName) {
  std::string said;
  for (const auto& name : help)
    if (!other.count(name)) said += "  " + name + ": in --help, missing from " + otherName + "\n";
  for (const auto& name : other)
    if (!help.count(name)) said += "  " + name + ": in " + otherName + ", not in --help\n";
  return said;
}

// The options --help lists: those that start a line of the option list ("  -o FILE   write...",
// "  -r, --recursive", "  -h,--help"), up to the gap before their description, and those on the
// usage lines ("usage: veilmark-upload --cli [options] ...").
Names HelpOptions(const std::string& help, const std::string& program) {
  static const std::regex option(R"((?:^|[\s,\[|])(--?[A-Za-z][A-Za-z0-9-]*))");
  Names names;
  for (const auto& line : Lines(help)) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    if (line[start] == '-') {
      const auto gap = line.find("  ", start);
      const Names found = Matches(line.substr(start, gap == std::string::npos ? gap : gap - start), option);
      names.insert(found.begin(), found.end());
    } else if (line.find(program + " ") != std::string::npos &&
               (line.rfind("usage:", 0) == 0 || line.rfind("Usage:", 0) == 0 || start > 0)) {
      const Names found = Matches(line, option);
      names.insert(found.begin(), found.end());
    }
  }
  return names;
}

// The commands on --help's usage lines: "veilmark-cli lock INPUT.html ...".
Names HelpCommands(const std::string& help, const std::string& program) {
  return Matches(help, std::regex(program + R"( ([a-z][a-z-]*)\b)"));
}

// The terms the manual page defines: a line in bold followed by its indented description
// (scdoc's ".RS"), within one section, or all sections.
std::vector<std::string> ManTerms(const std::string& roff, const std::string& section = "") {
  std::vector<std::string> terms;
  const std::vector<std::string> lines = Lines(roff);
  bool inSection = section.empty();
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (lines[k].rfind(".SH ", 0) == 0 && !section.empty()) inSection = lines[k] == ".SH " + section;
    if (inSection && lines[k].rfind("\\fB", 0) == 0 && lines[k + 1].rfind(".RS", 0) == 0) terms.push_back(lines[k]);
  }
  return terms;
}

Names ManOptions(const std::string& roff) {
  static const std::regex bold(R"(\\fB(--?[A-Za-z][A-Za-z0-9-]*)\\fR)");
  Names names;
  for (const auto& term : ManTerms(roff)) {
    if (term.rfind("\\fB-", 0) != 0) continue;
    const Names found = Matches(term, bold);
    names.insert(found.begin(), found.end());
  }
  return names;
}

Names ManCommands(const std::string& roff) {
  static const std::regex bold(R"(^\\fB([a-z][a-z-]*)\\fR)");
  Names names;
  for (const auto& term : ManTerms(roff, "COMMANDS")) {
    const Names found = Matches(term, bold);
    names.insert(found.begin(), found.end());
  }
  return names;
}

// What bash completion offers for the words typed so far (the last being completed), from the
// completion file sourced into a plain bash, as bash itself calls the function.
Names BashOffers(const std::string& program, const std::vector<std::string>& words) {
  TempDir tmp;
  std::string script = "source '" + std::string(COMPLETIONS_DIR) + "/" + program + ".bash'\n" +
                       "function=$(complete -p " + program + " | sed -E 's/.*-F ([^ ]+).*/\\1/')\n" +
                       "COMP_WORDS=(" + program;
  for (const auto& word : words) script += " '" + word + "'";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size()) + "\n" +
            "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}\n" +
            "\"$function\" " + program + " \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n" +
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  WriteFileBytes(tmp / "complete.sh", script);
  const std::string out = Capture("cd " + tmp.path() + " && bash --norc --noprofile complete.sh 2>&1");
  Names offers;
  for (const auto& line : Lines(out))
    if (!line.empty()) offers.insert(line);
  return offers;
}

Names ZshOptions(const std::string& file) {
  // '-o[...]', {-r,--recursive}'[...]', '(--password-file)--password-stdin[...]', '*--exclude[...]'
  return Matches(file, std::regex(R"((?:^|[\s'{,)*])(--?[A-Za-z][A-Za-z0-9-]*)(?=[\[,}]))"));
}

// What fish offers for a command line, from the completion file sourced into a real fish: the
// first column of `complete -C`.
Names FishOffers(const std::string& program, const std::string& line) {
  const std::string out = Capture("fish --no-config -c \"source '" + std::string(COMPLETIONS_DIR) + "/" + program +
                                  ".fish'; complete -C'" + line + "'\" 2>&1");
  Names offers;
  for (const auto& offer : Lines(out))
    if (!offer.empty()) offers.insert(offer.substr(0, offer.find('\t')));
  return offers;
}

struct Program {
  std::string name, path;
};

const Program kPrograms[] = {
    {"veilmark-cli", VEILMARK_CLI},
    {"veilmark-upload", VEILMARK_UPLOAD},
};

std::string HelpOf(const Program& program) {
  return Capture("env -u DISPLAY -u WAYLAND_DISPLAY " + program.path + " --help 2>&1");
}

TEST(HelpAgreementTest, ManualPagesListTheOptionsAndCommandsOfHelp) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::string help = HelpOf(program);
    const Names options = HelpOptions(help, program.name);
    ASSERT_TRUE(options.count("--help")) << "no option list read from --help:\n" << help;
    const std::string roff = ReadFileBytes(std::string(MAN_DIR) + "/" + program.name + ".1");
    ASSERT_FALSE(roff.empty()) << "no manual page built for " << program.name;
    EXPECT_EQ(Difference(options, ManOptions(roff), "the manual page"), "");
    if (program.name == "veilmark-cli") {
      EXPECT_EQ(Difference(HelpCommands(help, program.name), ManCommands(roff), "the manual page's COMMANDS"), "");
    }
  }
}

TEST(HelpAgreementTest, BashCompletionOffersTheCommandsOptionsAndFiles) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::string help = HelpOf(program);
    const Names options = HelpOptions(help, program.name);
    if (program.name == "veilmark-cli") {
      const Names commands = HelpCommands(help, program.name);
      ASSERT_FALSE(commands.empty()) << help;
      EXPECT_EQ(Difference(commands, BashOffers(program.name, {""}), "bash's commands"), "");
      EXPECT_EQ(Difference(options, BashOffers(program.name, {"lock", "-"}), "bash's options"), "");
    } else {
      EXPECT_EQ(Difference(options, BashOffers(program.name, {"--cli", "-"}), "bash's options"), "");
    }
  }
  // Files and folders where a page, a folder or an option's file goes; nothing after an option
  // that takes a number.
  TempDir tmp;
  WriteFileBytes(tmp / "page.html", "<p>x</p>");
  const std::string typed = tmp / "pa";
  const Names page{tmp / "page.html"};
  EXPECT_EQ(BashOffers("veilmark-cli", {"lock", typed}), page);
  EXPECT_EQ(BashOffers("veilmark-cli", {"unlock", "x.html", "--password-file", typed}), page);
  EXPECT_EQ(BashOffers("veilmark-cli", {"lock", "--iterations", ""}), Names{});
  EXPECT_EQ(BashOffers("veilmark-cli", {"lo"}), Names{"lock"});
  EXPECT_EQ(BashOffers("veilmark-upload", {"--cli", "sftp://h/~/www", typed}), page);
  EXPECT_EQ(BashOffers("veilmark-upload", {"--cli", "--ssh-key", typed}), page);
}

TEST(HelpAgreementTest, ZshAndFishCompletionsListTheCommandsAndOptionsOfHelp) {
  for (const auto& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::string help = HelpOf(program);
    const Names options = HelpOptions(help, program.name);
    const std::string zshFile = std::string(COMPLETIONS_DIR) + "/_" + program.name;
    const std::string zsh = ReadFileBytes(zshFile);
    ASSERT_EQ(zsh.rfind("#compdef " + program.name + "\n", 0), 0u) << "zsh finds the function by its first line";
    EXPECT_EQ(Capture("zsh -n '" + zshFile + "' 2>&1; echo \"#$?\""), "#0");
    EXPECT_EQ(Difference(options, ZshOptions(zsh), "the zsh completion"), "");
    if (program.name == "veilmark-cli") {
      const Names commands = HelpCommands(help, program.name);
      for (const auto& command : commands)
        EXPECT_NE(zsh.find("'" + command + ":"), std::string::npos) << command << " missing from the zsh completion";
      EXPECT_EQ(Difference(commands, FishOffers(program.name, "veilmark-cli "), "fish's commands"), "");
      EXPECT_EQ(Difference(options, FishOffers(program.name, "veilmark-cli lock -"), "fish's options"), "");
    } else {
      EXPECT_EQ(Difference(options, FishOffers(program.name, "veilmark-upload --cli -"), "fish's options"), "");
    }
  }
}

}  // namespace
