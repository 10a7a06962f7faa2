// The installed command's option table: what each command line turns into,
// that the help, the manual page, the README and xscreensaver-settings'
// description say what the table says.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "launcher/options.h"
#include "tests/support/run.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// One row of the table below. A row with an `error` must be refused, and its `settings` and
// `idle_seconds` are then not compared, so `{}` there says nothing about what the command holds
// after a failure. `idle_seconds` stands last with a default so that rows without --idle can leave
// it out; they then require 0.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  // Compared as a sequence: order counts and a repeated name stays twice, as NOCTAVEL_CALM does in
  // "settings_in_order", first "0" for --no-calm, then "1" for --calm.
  Settings settings;     // what the program is given
  const char* error;     // nullptr: the line is fine; else a text the message holds
  int idle_seconds = 0;  // what --idle asked for
};

// GoogleTest finds this by the argument's type and prints the row's name for a parameter; without
// it, it would fall back to dumping the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<ParseCase> {};

// Runs one row through the parser. The row's `error` pointer chooses the branch: null demands
// success and exact settings, anything else demands a refusal with that text in the message.
TEST_P(CommandLine, BecomesTheProgramsSettingsOrAMessage) {
  const ParseCase& c = GetParam();
  launcher::Command command;
  std::string error;
  const bool ok = launcher::parse_command_line(c.args, &command, &error);
  if (c.error == nullptr) {
    // Stops the case here on a refusal, so that the parser's message is what gets reported and not
    // a mismatch in settings that were never completed.
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(command.settings, c.settings);
    EXPECT_EQ(command.idle_seconds, c.idle_seconds);
  } else {
    ASSERT_FALSE(ok);
    // A substring is enough, so a row can give just the telling part: "choose one" stands for the
    // whole message about --saver with --background.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// Limits are tried on both sides where they matter: --idle takes 86400 and refuses 0 and 86401.
// The --skip rows show how the screen list is built up: skips join with commas, each name behind a
// minus, and a --screens list goes before them whichever was typed first. So `--skip arcs
// --screens bars,arcs` gives "bars,arcs" and then a second entry "bars,arcs,-arcs".
const ParseCase kParseCases[] = {
    {"nothing", {}, {}, nullptr},
    {"root", {"--root"}, {{"NOCTAVEL_WINDOW", "root"}}, nullptr},
    {"one_dash", {"-root"}, {{"NOCTAVEL_WINDOW", "root"}}, nullptr},
    // xscreensaver-settings' preview adds the window after --root; the
    // window named wins in either order.
    {"window_after_root",
     {"--root", "--window-id", "0x2a"},
     {{"NOCTAVEL_WINDOW", "0x2a"}},
     nullptr},
    {"window_before_root", {"-window-id=42", "-root"}, {{"NOCTAVEL_WINDOW", "42"}}, nullptr},
    {"settings_in_order",
     {"--advance", "5", "--adapter=ega", "--no-calm", "--scale", "integer", "--speed", "max",
      "--calm"},
     {{"NOCTAVEL_ADVANCE", "5"},
      {"NOCTAVEL_ADAPTER", "ega"},
      {"NOCTAVEL_CALM", "0"},
      {"NOCTAVEL_SCALE", "integer"},
      {"NOCTAVEL_SPEED", "max"},
      {"NOCTAVEL_CALM", "1"}},
     nullptr},
    {"display", {"-display", ":3"}, {{"DISPLAY", ":3"}}, nullptr},
    {"host_flags_ignored",
     {"-install", "-visual", "default", "--fps", "-no-fps", "-window"},
     {},
     nullptr},
    // A malformed value is told by the option typed, in the setting's words.
    {"window_id_malformed", {"--window-id=abc"}, {}, "--window-id: must be an X window id"},
    {"window_id_root", {"-window-id", "root"}, {}, "-window-id: must be an X window id"},
    {"advance_malformed", {"--advance", "-3"}, {}, "--advance: must be a whole number"},
    {"advance_too_long", {"--advance=86401"}, {}, "--advance: must be a whole number"},
    {"scale_malformed", {"--scale", "smooth"}, {}, "--scale: must be nearest, sharp or integer"},
    {"speed_malformed", {"-speed=fast"}, {}, "-speed: must be period or max"},
    {"value_missing", {"--advance"}, {}, "--advance needs a value"},
    {"value_empty", {"--adapter="}, {}, "--adapter needs a value"},
    {"flag_with_a_value", {"--calm=1"}, {}, "--calm takes no value"},
    {"unknown", {"--frobnicate=1"}, {}, "unknown option \"--frobnicate=1\""},
    {"not_an_option", {"extra"}, {}, "unknown argument \"extra\""},
    {"typed_escape", {"--\x1b]0;x\x07"}, {}, "unknown option \"--\\e]0;x\\x07\""},
    {"screens", {"--screens", "polygons,bars"}, {{"NOCTAVEL_SCREENS", "polygons,bars"}}, nullptr},
    {"screens_malformed",
     {"--screens=squares"},
     {},
     "--screens: no screen named \"squares\"; the names are scatter, saucer"},
    // xscreensaver-settings' checkboxes: each one unchecked adds a --skip.
    {"skip_twice",
     {"--skip", "palette", "-skip=arcs"},
     {{"NOCTAVEL_SCREENS", "-palette,-arcs"}},
     nullptr},
    {"skip_a_list", {"--skip=palette,arcs"}, {{"NOCTAVEL_SCREENS", "-palette,-arcs"}}, nullptr},
    {"skip_after_screens",
     {"--screens", "bars,arcs", "--skip", "arcs"},
     {{"NOCTAVEL_SCREENS", "bars,arcs"}, {"NOCTAVEL_SCREENS", "bars,arcs,-arcs"}},
     nullptr},
    {"skip_before_screens",
     {"--skip", "arcs", "--screens", "bars,arcs"},
     {{"NOCTAVEL_SCREENS", "bars,arcs"}, {"NOCTAVEL_SCREENS", "bars,arcs,-arcs"}},
     nullptr},
    {"skip_unknown", {"--skip", "squares"}, {}, "--skip: no screen named \"squares\""},
    {"skip_minus", {"--skip=-bars"}, {}, "--skip: no screen named \"-bars\""},
    {"skip_everything",
     {"--skip=scatter", "--skip=saucer", "--skip=bars", "--skip=palette", "--skip=arcs",
      "--skip=circles", "--skip=polygons", "--skip=farewell"},
     {},
     "--skip leaves no screen to show"},
    {"skip_all_that_is_named",
     {"--screens=bars", "--skip=bars"},
     {},
     "--skip leaves no screen to show"},
    {"shuffle", {"--shuffle"}, {{"NOCTAVEL_SHUFFLE", "1"}}, nullptr},
    {"seed", {"-seed", "7"}, {{"NOCTAVEL_SEED", "7"}}, nullptr},
    {"seed_random", {"--seed=random"}, {{"NOCTAVEL_SEED", "random"}}, nullptr},
    {"seed_malformed", {"--seed", "soon"}, {}, "--seed: must be a whole number from 0"},
    {"select_alone", {"--select"}, {}, "--select goes with --xscreensaver-setup"},
    {"saver",
     {"--saver", "--adapter", "ega"},
     {{"NOCTAVEL_SAVER", "1"}, {"NOCTAVEL_ADAPTER", "ega"}},
     nullptr},
    {"background", {"-background"}, {{"NOCTAVEL_BACKGROUND", "1"}}, nullptr},
    {"idle_passes_its_settings_on",
     {"--idle", "300", "--calm"},
     {{"NOCTAVEL_CALM", "1"}},
     nullptr,
     300},
    {"idle_with_the_saver", {"--idle=5", "--saver"}, {{"NOCTAVEL_SAVER", "1"}}, nullptr, 5},
    {"idle_a_day", {"--idle=86400"}, {}, nullptr, 86400},
    {"idle_zero", {"--idle", "0"}, {}, "--idle: must be a whole number of seconds from 1 to 86400"},
    {"idle_too_long", {"--idle=86401"}, {}, "--idle: must be a whole number of seconds"},
    {"idle_not_a_number", {"-idle", "5m"}, {}, "-idle: must be a whole number of seconds"},
    {"idle_missing", {"--idle"}, {}, "--idle needs a value"},
    {"saver_and_background", {"--background", "--saver"}, {}, "choose one"},
    {"saver_in_the_root",
     {"--saver", "--root"},
     {},
     "--saver draws in a surface of its own: leave out --root"},
    {"background_in_a_window",
     {"--window-id", "0x2a", "--background"},
     {},
     "--background draws in a surface of its own: leave out --window-id"},
    {"idle_in_the_root", {"-root", "-idle", "60"}, {}, "--idle draws in a surface of its own"},
    {"saver_in_the_root_and_a_window",
     {"--saver", "--window-id=42", "--root"},
     {},
     "--saver draws in a surface of its own: leave out --root and --window-id"},
    // The idle timer is what runs, the saver only what it starts.
    {"idle_saver_in_a_window",
     {"--saver", "--window-id=42", "--idle=60"},
     {},
     "--idle draws in a surface of its own: leave out --window-id"},
    {"idle_background",
     {"--idle", "60", "--background"},
     {},
     "--idle starts the saver, not the background"},
    {"setup_with_the_saver", {"--xscreensaver-setup", "--saver"}, {}, "takes no other option"},
    {"setup_with_the_idle_timer",
     {"--idle=60", "--xscreensaver-setup"},
     {},
     "takes no other option"},
    {"setup_with_a_setting",
     {"--xscreensaver-setup", "--advance", "9"},
     {},
     "takes no other option"},
};

// The row's name becomes the end of the test's name, so it must be unique in the table and hold
// just letters, digits and underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineSetup, SelectGoesWithTheSetUpInEitherOrder) {
  // The vector type is spelled out because a loop over bare nested braces has no element type to
  // deduce.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--xscreensaver-setup", "--select"},
        std::vector<std::string>{"-select", "-xscreensaver-setup"}}) {
    // Made anew for each order, so that flags set by the first line cannot make the second one
    // pass.
    launcher::Command c;
    std::string error;
    ASSERT_TRUE(launcher::parse_command_line(args, &c, &error)) << error;
    EXPECT_TRUE(c.setup && c.select);
  }
}

// The option as a document writes it: "--no-calm" in the help and the
// README, "\-\-no\-calm" in the manual page.
std::string dashed(const launcher::Option& o, const std::string& dash) {
  // The table's name carries no leading dashes, so both are put on here, in the document's own
  // spelling.
  std::string s = dash + dash;
  for (const char* c = o.name; *c != '\0'; ++c) s += *c == '-' ? dash : std::string(1, *c);
  return s;
}

TEST(OptionTable, EveryOptionIsInTheHelpTheManualAndTheReadme) {
  const std::string help = launcher::help_text();
  const std::string manual = testsupport::read_file(NOCTAVEL_SOURCE_DIR "/doc/noctavel.1");
  const std::string readme = testsupport::read_file(NOCTAVEL_SOURCE_DIR "/README.md");
  // Stops at a text that came back empty; going on would report each option as missing from it.
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());
  for (const launcher::Option& o : launcher::options()) {
    // The character after the name must not be a small letter or a hyphen, or the text must end
    // there. Otherwise `--window-id` would count as a mention of `--window`.
    const std::regex word(dashed(o, "-") + "([^a-z-]|$)");
    EXPECT_TRUE(std::regex_search(help, word)) << o.name << " is not in --help";
    EXPECT_TRUE(std::regex_search(readme, word)) << o.name << " is not in the README";
    // Searched as plain text, since the backslashes of the manual page's `\-` would be read as
    // escapes in a regular expression.
    EXPECT_NE(manual.find(dashed(o, "\\-")), std::string::npos)
        << o.name << " is not in the manual page";
  }
  // `nl - from` is the line's length in bytes without its newline: 80 passes, 81 fails.
  for (size_t from = 0, nl; (nl = help.find('\n', from)) != std::string::npos; from = nl + 1)
    EXPECT_LE(nl - from, 80u) << help.substr(from, nl - from);
  // The options that hosts pass and that are ignored, on one line of their
  // own, as the README's row lists them.
  std::smatch row;
  // The closing backtick straight after `--window` keeps a `--window-id` row from matching. The
  // group takes the rest of that table cell, up to the space before the next bar.
  ASSERT_TRUE(std::regex_search(readme, row, std::regex("\n\\| (`--window`[^|]*) \\|")));
  const std::string listed = std::regex_replace(row[1].str(), std::regex("`"), "");
  // The newlines on both sides and the two spaces of indent make the list a whole line of the
  // help, with the same options in the same order and punctuation as in the README.
  EXPECT_NE(help.find("\n  " + listed + "\n"), std::string::npos) << listed;
}

// Each option's text begins in one column for all, with a space before it
// however wide the synopsis: one that fills the column (as
// "--xscreensaver-setup" does) puts its text on the next line.
TEST(OptionTable, EveryHelpTextStartsInOneColumnAfterASpace) {
  const std::string help = launcher::help_text();
  const size_t begin = help.find("Options:\n");
  const size_t end = help.find("\nEvery option may");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // Cut to the list of options, so that a phrase used elsewhere in the help is not taken for an
  // option's text. Both ends were asserted first: `substr` throws when it starts at npos.
  const std::string block = help.substr(begin, end - begin);
  // Gathers the distinct columns; texts that line up leave a single entry.
  std::set<size_t> columns;
  for (const launcher::Option& o : launcher::options()) {
    if (o.help == nullptr) continue;
    // The first line of the text, or the whole of it when it has no newline; later lines are not
    // looked for.
    const std::string first(o.help, std::strcspn(o.help, "\n"));
    const size_t at = block.find(first);
    ASSERT_NE(at, std::string::npos) << o.name << ": " << first;
    // One past the newline before the text, so `at - line` is the text's column counted from 0.
    const size_t line = block.rfind('\n', at) + 1;
    columns.insert(at - line);
    EXPECT_EQ(block[at - 1], ' ') << block.substr(line, block.find('\n', at) - line);
    // The synopsis: before the text on its line, else alone on the line before.
    std::string head = block.substr(line, at - line);
    if (head.find_first_not_of(' ') == std::string::npos) {
      // `line - 1` is the newline that ends the previous line, so the search for that line's start
      // begins one before it. With "  --ab" at 10 to 15 and its newline at 16, `line` is 17,
      // `previous` is 10 and the length taken is 6.
      const size_t previous = block.rfind('\n', line - 2) + 1;
      head = block.substr(previous, line - 1 - previous);
    }
    // The whole synopsis must match: indent, perhaps a short form such as "-x, ", the long name,
    // perhaps one value word in capitals, then spaces. A text found under another option's
    // synopsis fails here.
    EXPECT_TRUE(std::regex_search(
        head, std::regex("^ +(-[a-z], )?--" + std::string(o.name) + "( [A-Z]+)? *$")))
        << o.name << ": \"" << head << "\"";
  }
  // Exactly one, so it also fails if no option had a text to measure.
  EXPECT_EQ(columns.size(), 1u) << "the texts begin in " << columns.size() << " columns";
}

// What xscreensaver-settings may put on the command line from the
// description: each switch is one the command takes, and the sliders and
// the menus' defaults are what the program does without them.
TEST(OptionTable, TheDescriptionsSwitchesAreTheCommandsOwn) {
  const std::string xml = testsupport::read_file(NOCTAVEL_SOURCE_DIR "/doc/noctavel.xml");
  ASSERT_FALSE(xml.empty());
  std::vector<std::vector<std::string>> lines;
  // The second group is the attribute's value, which is the piece of command line that the dialog
  // would add.
  const std::regex arg("(arg|arg-set|arg-unset)=\"([^\"]*)\"");
  for (std::sregex_iterator i(xml.begin(), xml.end(), arg), end; i != end; ++i) {
    std::string text = (*i)[2];
    const size_t percent = text.find('%');
    // The slider's number goes where the percent sign stands. 120 is the advance slider's upper
    // end, so "--advance %" would be tried as "--advance 120".
    if (percent != std::string::npos) text.replace(percent, 1, "120");
    std::vector<std::string> words;
    for (size_t from = 0; from < text.size();) {
      const size_t space = text.find(' ', from);
      // For the last word `space` is npos, and the huge count that results is cut by `substr` to
      // what is left; the next line then ends the loop.
      words.push_back(text.substr(from, space - from));
      from = space == std::string::npos ? text.size() : space + 1;
    }
    lines.push_back(words);
  }
  // Guards the loop below, which would pass without checking anything if the pattern stopped
  // matching the file.
  ASSERT_GE(lines.size(), 12u);
  for (const auto& words : lines) {
    // Each attribute's text is parsed by itself with a new command; combinations of them are not
    // tried here.
    launcher::Command c;
    std::string error;
    EXPECT_TRUE(launcher::parse_command_line(words, &c, &error)) << words[0] << ": " << error;
  }
  std::smatch m;
  const std::regex slider("<number id=\"advance\"[^>]*low=\"5\" high=\"120\" default=\"20\"");
  EXPECT_TRUE(std::regex_search(xml, m, slider)) << "the advance slider is not 5 to 120, 20";
  // The switch hangs on the unchecked state, so a checked box adds nothing from this attribute and
  // calm stays as the program has it.
  EXPECT_NE(xml.find("arg-unset=\"--no-calm\""), std::string::npos) << "calm is not on by default";
  std::string defaults;
  // An option with just an id and a label adds no switch, so choosing it leaves the program to its
  // own default.
  const std::regex plain_option("<option id=\"([a-z0-9]+)\" _label=\"[^\"]*\"/>");
  for (std::sregex_iterator i(xml.begin(), xml.end(), plain_option), end; i != end; ++i)
    defaults += std::string((*i)[1]) + " ";
  // The ids come in document order, each followed by a space. A menu with no such entry, or with
  // two, changes the string and fails.
  EXPECT_EQ(defaults, "vga sharp period ");
  EXPECT_TRUE(std::regex_search(xml, std::regex("Written by [^;\n]+; 20[0-9][0-9]\\.")));
  // One checkbox a screen, checked by default: unchecked, it leaves the
  // screen out.
  for (const char* screen :
       {"scatter", "saucer", "bars", "palette", "arcs", "circles", "polygons", "farewell"})
    EXPECT_TRUE(std::regex_search(xml, std::regex(std::string("<boolean id=\"") + screen +
                                                  "\"[^>]*arg-unset=\"--skip=" + screen + "\"")))
        << "no checkbox for " << screen;
  // The switch is on the unchecked state, so clearing the box asks for a random seed. `\s+` lets
  // the two attributes stand on separate lines.
  EXPECT_TRUE(std::regex_search(
      xml, std::regex("_label=\"The same pictures every time\"\\s+arg-unset=\"--seed=random\"")));
  EXPECT_TRUE(
      std::regex_search(xml, std::regex("<boolean id=\"shuffle\"[^>]*arg-set=\"--shuffle\"")));
  EXPECT_TRUE(std::regex_search(
      xml, std::regex("<option id=\"max\" _label=\"[^\"]*a whole processor core[^\"]*\"")));
  // The dialog's main pane shows the first paragraph alone: the warning is in it.
  const size_t text = xml.find("<_description>");
  // Must hold before the next line, where `text` is both the start of the search and the start of
  // the cut.
  ASSERT_NE(text, std::string::npos);
  // The first paragraph ends at the first blank line after the tag.
  const std::string first = xml.substr(text, xml.find("\n\n", text) - text);
  EXPECT_NE(first.find("Photosensitivity warning"), std::string::npos) << first;
}

}  // namespace
