// The settings table against what tells the user of it: every row's words
// are ones its own rule takes, its help names them and its default, and the
// manual page's ENVIRONMENT and the README's Settings table have an entry
// for each row, and for nothing else, that lists its words and its default.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/options.h"
#include "platform/settings.h"
#include "tests/support/run.h"

namespace {

using platform::SettingInfo;

// Extraction with >> splits at blanks of every kind, so a run of them yields no empty word. A null
// list counts as an empty one, and the callers' loops then run zero times for a row without
// choices.
std::vector<std::string> words(const char* list) {
  std::vector<std::string> out;
  std::istringstream in(list != nullptr ? list : "");
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// `text` from the line that starts with `head` to the next line that starts
// with `end` (or its end).
std::string section(const std::string& text, const std::string& head, const std::string& end) {
  // The newline put before `head` ties the match to the start of a line; a head on the very first
  // line of the text is therefore not found.
  const size_t from = text.find("\n" + head);
  if (from == std::string::npos) return {};
  // The search starts just past the head, because a head can itself begin with `end`: ".SH
  // ENVIRONMENT" begins with ".SH ". With "\n" as `end` the section stops at the first blank line.
  const size_t to = text.find("\n" + end, from + 1 + head.size());
  // Both newlines stay out of the result: with `from` 10 and `to` 50 it takes 39 characters, 11 to
  // 49.
  return text.substr(from + 1, to == std::string::npos ? std::string::npos : to - from - 1);
}

// The manual page's ENVIRONMENT entries: each .TP's variable with its
// paragraph, the roff quoting taken out.
std::map<std::string, std::string> manual_entries() {
  const std::string manual = testsupport::read_file(NOCTAVEL_SOURCE_DIR "/doc/noctavel.1");
  const std::string env = section(manual, ".SH ENVIRONMENT", ".SH ");
  std::map<std::string, std::string> entries;
  // The match ends before the newline that closes the tag line, so that newline can still open the
  // next entry's match.
  const std::regex head(R"(\n\.TP\n\.BI? ([A-Z_]+)=?[^\n]*)");
  for (auto it = std::sregex_iterator(env.begin(), env.end(), head); it != std::sregex_iterator();
       ++it) {
    // Text is taken from after the whole tag line, so a word that stands only beside the
    // variable's name does not count as described.
    const size_t start = it->position() + it->length();
    const size_t stop = env.find("\n.TP\n", start);
    std::string text =
        env.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
    // Requests and quotes become a blank rather than nothing, which keeps the words on either side
    // apart for has_word.
    text = std::regex_replace(text, std::regex(R"(\n\.[A-Z]+ ?|")"), " ");
    entries[(*it)[1]] = text;
  }
  return entries;
}

// The README's Settings rows: each variable with its values' column.
std::map<std::string, std::string> readme_rows() {
  const std::string readme = testsupport::read_file(NOCTAVEL_SOURCE_DIR "/README.md");
  const std::string settings = section(readme, "## Settings", "### ");
  std::map<std::string, std::string> rows;
  // Only a row whose first cell is a capital-letter name in backquotes matches, which passes over
  // the table's heading and its rule. The second cell is kept up to the next bar.
  const std::regex row(R"(\n\| `([A-Z_]+)` \| ([^|]*) \|)");
  for (auto it = std::sregex_iterator(settings.begin(), settings.end(), row);
       it != std::sregex_iterator(); ++it)
    rows[(*it)[1]] = (*it)[2];
  return rows;
}

// A word counts only when no small letter, digit, "_" or "-" touches it: "max" is not found in
// "maximum", nor "0" in "10".
bool has_word(const std::string& text, const std::string& word) {
  return std::regex_search(text, std::regex("(^|[^a-z0-9_-])" + word + "([^a-z0-9_-]|$)"));
}

TEST(SettingsTable, EveryWordItListsIsOneItsRuleTakes) {
  for (const SettingInfo& s : platform::setting_table()) {
    for (const std::string& w : words(s.choices)) {
      std::string wrong;
      EXPECT_TRUE(platform::check_setting(s.variable, w, &wrong)) << s.variable << ": " << wrong;
    }
    // A null fallback means that the row states no default, and there is nothing to check.
    if (s.fallback != nullptr) {
      std::string wrong;
      EXPECT_TRUE(platform::check_setting(s.variable, s.fallback, &wrong))
          << s.variable << ": " << wrong;
    }
  }
}

// The defaults that the table states are the ones that reading nothing gives.
TEST(SettingsTable, ItsDefaultsAreTheSettingsOfAnEmptyEnvironment) {
  // read_settings is not called here, so the values compared are those that the members start
  // with.
  const platform::Settings unset;
  // Written by hand, one entry for each default the table states. Scale and terminal spell out
  // only the expected value; a different one becomes "other" and shows up as a mismatch.
  const std::map<std::string, std::string> in_force = {
      {"NOCTAVEL_DISPLAY", unset.display},
      {"NOCTAVEL_ADAPTER", unset.adapter},
      {"NOCTAVEL_FULLSCREEN", unset.fullscreen ? "1" : "0"},
      {"NOCTAVEL_SCALE", unset.scale == platform::Scaling::sharp ? "sharp" : "other"},
      {"NOCTAVEL_TERMINAL", unset.terminal == platform::TerminalDrawing::ask ? "auto" : "other"},
      {"NOCTAVEL_SPEED", unset.paced ? "period" : "max"},
      {"NOCTAVEL_RECORD_SCALE", std::to_string(unset.record_scale.factor)},
      {"NOCTAVEL_RECORD_AFTER", std::to_string(unset.record_after)},
      {"NOCTAVEL_RECORD_PASSES", std::to_string(unset.record_passes)},
      {"NOCTAVEL_SAVER", unset.saver ? "1" : "0"},
      {"NOCTAVEL_BACKGROUND", unset.background ? "1" : "0"},
      {"NOCTAVEL_SHUFFLE", unset.choice.shuffle ? "1" : "0"},
      {"NOCTAVEL_SEED", std::to_string(platform::generator_start(unset.choice))},
  };
  for (const SettingInfo& s : platform::setting_table()) {
    if (s.fallback == nullptr) continue;
    // This has to come before at(), which throws for a missing key. A new row with a default fails
    // here until the map above has an entry for it.
    ASSERT_TRUE(in_force.count(s.variable)) << s.variable << " states a default not checked here";
    EXPECT_EQ(s.fallback, in_force.at(s.variable)) << s.variable;
  }
}

TEST(SettingsTable, TheHelpListsEachRowWithItsWordsAndDefault) {
  const std::string help = launcher::help_text();
  const std::string block = section(help, "Settings (environment variables):", "\n");
  size_t at = 0;
  for (const SettingInfo& s : platform::setting_table()) {
    // The blank or newline after the name keeps NOCTAVEL_RECORD from matching at
    // NOCTAVEL_RECORD_SCALE.
    const size_t found = block.find("\n  " + std::string(s.variable) + " ", at);
    const size_t own_line = block.find("\n  " + std::string(s.variable) + "\n", at);
    EXPECT_TRUE(found != std::string::npos || own_line != std::string::npos)
        << s.variable << " is not in --help's settings, in the table's order";
    // npos is the largest size_t, so min picks whichever form was found. The next row is searched
    // for from there on, which is what checks the order; after a row with neither form, the later
    // rows fail too.
    at = std::min(found, own_line);
    for (const std::string& w : words(s.choices))
      EXPECT_TRUE(has_word(s.help, w)) << s.variable << "'s help does not name " << w;
    if (s.fallback != nullptr) {
      EXPECT_NE(std::string(s.help).find(std::string(s.fallback) + " (default)"), std::string::npos)
          << s.variable << "'s help does not name its default " << s.fallback;
    }
  }
}

TEST(SettingsTable, TheManualHasAnEntryForEachRowAndNoOther) {
  const std::map<std::string, std::string> entries = manual_entries();
  ASSERT_FALSE(entries.empty());
  // Collected on the way through the table, for the reverse check at the end that no entry lacks a
  // row.
  std::set<std::string> rows;
  for (const SettingInfo& s : platform::setting_table()) {
    rows.insert(s.variable);
    const auto entry = entries.find(s.variable);
    if (entry == entries.end()) {
      // Reported without ending the test, so that one run names every missing entry; the continue
      // keeps the end iterator from being dereferenced.
      ADD_FAILURE() << s.variable << " has no entry in the manual's ENVIRONMENT";
      continue;
    }
    for (const std::string& w : words(s.choices))
      EXPECT_TRUE(has_word(entry->second, w)) << s.variable << "'s entry does not name " << w;
    if (s.fallback != nullptr) {
      // Looser than the README's check: the default's word and "default" may stand anywhere in the
      // entry, not side by side.
      EXPECT_TRUE(has_word(entry->second, s.fallback)) << s.variable;
      EXPECT_NE(entry->second.find("default"), std::string::npos)
          << s.variable << "'s entry does not say its default";
    }
  }
  for (const auto& [variable, text] : entries)
    EXPECT_TRUE(rows.count(variable)) << "the manual describes " << variable << ", no setting";
}

TEST(SettingsTable, TheReadmeHasARowForEachRowAndNoOther) {
  const std::map<std::string, std::string> readme = readme_rows();
  ASSERT_FALSE(readme.empty());
  std::set<std::string> rows;
  for (const SettingInfo& s : platform::setting_table()) {
    rows.insert(s.variable);
    const auto row = readme.find(s.variable);
    if (row == readme.end()) {
      ADD_FAILURE() << s.variable << " has no row in the README's Settings";
      continue;
    }
    // The backquotes mark the word's ends here, so a plain search does without has_word.
    for (const std::string& w : words(s.choices))
      EXPECT_NE(row->second.find("`" + w + "`"), std::string::npos)
          << s.variable << "'s row does not name " << w;
    if (s.fallback != nullptr) {
      EXPECT_NE(row->second.find("`" + std::string(s.fallback) + "` (default)"), std::string::npos)
          << s.variable << "'s row does not name its default " << s.fallback;
    }
  }
  for (const auto& [variable, values] : readme)
    EXPECT_TRUE(rows.count(variable)) << "the README lists " << variable << ", no setting";
}

// The page's settings are those that the README says its address takes.
TEST(SettingsTable, ThePagesSettingsAreTheOnesTheReadmeShows) {
  const std::string readme = testsupport::read_file(NOCTAVEL_SOURCE_DIR "/README.md");
  const std::string part = section(readme, "The settings come from the page's address", "`?trace");
  ASSERT_FALSE(part.empty());
  for (const SettingInfo& s : platform::setting_table()) {
    // Cuts off the prefix's nine characters: NOCTAVEL_SPEED becomes SPEED, then "speed" below.
    std::string name = std::string(s.variable).substr(std::string("NOCTAVEL_").size());
    // tolower is undefined for a negative char, hence the cast to unsigned first.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The characters required on both sides keep "record" from being found in "record_scale". The
    // comparison below works both ways: a page setting must be shown, and a setting that is not
    // the page's must not be.
    const bool shown = std::regex_search(part, std::regex("[?&(`]" + name + "[=` ]"));
    EXPECT_EQ(shown, s.page) << s.variable;
  }
}

}  // namespace
