/*
 * Turns a command tree into roff man pages, each built as one string from top to bottom. The tree
 * walk picks the commands, each gets its help flag, and then the section builders run in page
 * order; those for options, examples and related commands return an empty string when they have
 * nothing to show, so no bare heading appears. Plain text is escaped piece by piece as it goes in
 * and the roff requests are added around it, so a piece must not be escaped twice. One-word titles
 * and the section number in SEE ALSO go in as they are.
 */
#include "cli/internal/command/manpage.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "cli/internal/command/text.h"

namespace orvane::command {

namespace {

// ---- escaping ------------------------------------------------------------------

// The length of the UTF-8 sequence that starts with `lead`, 0 for a byte
// that cannot start one.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, and leads above 0xF4 only code points
  // past U+10FFFF, so they count as no lead at all.
  if ((lead & 0xE0) == 0xC0) return lead >= 0xC2 ? 2 : 0;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return lead <= 0xF4 ? 4 : 0;
  return 0;
}

// The code point of the sequence at `s[at]` and its length; U+FFFD and
// one byte for anything that is not well-formed UTF-8.
std::pair<uint32_t, size_t> decodeAt(std::string_view s, size_t at) {
  constexpr std::pair<uint32_t, size_t> kBad{0xFFFD, 1};
  const auto lead = static_cast<unsigned char>(s[at]);
  const size_t length = sequenceLength(lead);
  // The length test comes before any continuation byte is read, so a sequence cut off by the end
  // of the text is not read past it.
  if (length == 0 || at + length > s.size()) return kBad;
  if (length == 1) return {lead, 1};
  // The shift leaves just the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
  // For E2 80 94 the code grows from 0x2 to 0x80 to 0x2014.
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(s[at + i]);
    // Reporting one byte rather than the whole length lets decoding resume at the very next byte,
    // so an ASCII character after a broken sequence is kept.
    if ((next & 0xC0) != 0x80) return kBad;
    code = (code << 6) | (next & 0x3F);
  }
  // Indexed by length: a code below the entry was written with more bytes than it needs. Such
  // overlong forms are refused along with surrogates and values past U+10FFFF.
  constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kBad;
  return {code, length};
}

// groff's name of a code point: \[u2014], upper-case hex, at least four digits.
std::string codePointEscape(uint32_t code) { return fmt::format("\\[u{:04X}]", code); }

// Takes ASCII only. A bare backslash would start a roff escape and a bare hyphen may be set as a
// typographic one, which breaks copied options. Newlines stay because escapeText relies on them to
// find line starts; other control characters except the tab are dropped.
std::string escapeChar(char c) {
  switch (c) {
    case '\\': return "\\e";
    case '-': return "\\-";
    case '\t': return " ";
    case '\n': return "\n";
    default: return static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? "" : std::string(1, c);
  }
}

// A macro argument in double quotes.
std::string macroArgument(std::string_view text) {
  std::string escaped = RoffEscape(text);
  std::string quoted = "\"";
  // RoffEscape leaves double quotes alone, but here one would end the argument early. The
  // surrounding quotes also keep an empty text as an argument, so those after it do not move up.
  for (char c : escaped) quoted += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return quoted + "\"";
}

// Changes ASCII letters only and must run before escaping, since roff escapes are case-sensitive.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
  return text;
}

std::string bold(std::string_view text) { return "\\fB" + RoffEscape(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + RoffEscape(text) + "\\fR"; }

// A title with a space becomes one quoted, escaped argument. A single word is written unescaped,
// so it must hold no roff syntax.
std::string heading(std::string_view title) {
  return title.find(' ') == std::string_view::npos ? ".SH " + std::string(title) + "\n"
                                                   : ".SH " + macroArgument(title) + "\n";
}

// ---- the description -------------------------------------------------------------

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', from)) {
    lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  // The rest after the last newline is a line too, even when empty: "a\n" gives "a" and "", and an
  // empty text gives one empty line.
  lines.emplace_back(text.substr(from));
  return lines;
}

bool isIndented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Indented lines as an example block: their common indentation removed,
// set line by line and indented on the page.
std::string literalBlock(const std::vector<std::string>& lines) {
  // Each line is compared with the first, character by character, so a tab never matches a space.
  // With indents of four and six spaces the common part is four, and the second line keeps two.
  // Lines must not be blank; paragraphs sees to that.
  size_t common = std::string::npos;
  for (const std::string& line : lines) {
    const size_t indent = line.find_first_not_of(" \t");
    size_t shared = 0;
    while (shared < indent && shared < lines.front().size() && line[shared] == lines.front()[shared]) ++shared;
    common = std::min(common, shared);
  }
  std::string block = ".RS 4\n.nf\n";
  // Escaping follows the cut, so a line that now begins with a dot is still guarded.
  for (const std::string& line : lines) block += RoffEscape(line.substr(common)) + "\n";
  return block + ".fi\n.RE\n";
}

// Help text as roff: paragraphs at blank lines, indented lines as examples,
// all other lines filled.
std::string paragraphs(std::string_view text) {
  // Example lines gather in `literal` and are written when a blank line, an unindented line or the
  // end of the text closes the block. A blank line inside an example therefore makes two blocks,
  // each with its own common indentation.
  std::string out;
  std::vector<std::string> literal;
  bool newParagraph = false;
  auto flushLiteral = [&] {
    if (!literal.empty()) out += literalBlock(literal);
    literal.clear();
  };
  // splitLines copies the lines, so they outlive the temporary trimmed string. Trimming the whole
  // text first drops blank lines at its end.
  for (const std::string& raw : splitLines(TrimRightSpace(text))) {
    const std::string line = TrimRightSpace(raw);
    if (line.empty()) {
      flushLiteral();
      newParagraph = true;
      continue;
    }
    // Several blank lines give a single break, and blank lines at the start give none because
    // nothing has been written yet.
    if (newParagraph && !out.empty()) out += ".PP\n";
    newParagraph = false;
    if (isIndented(line)) {
      literal.push_back(line);
      continue;
    }
    flushLiteral();
    out += RoffEscape(line) + "\n";
  }
  flushLiteral();
  return out;
}

// ---- the sections ------------------------------------------------------------------

std::string synopsis(const Command& cmd) {
  const std::string path = cmd.CommandPath();
  // `text` must begin with the command path: that part is set in bold and the rest plain, so
  // "orvane router [flags]" has only "orvane router" in bold.
  auto line = [&](const std::string& text) {
    return bold(path) + RoffEscape(std::string_view(text).substr(path.size())) + "\n";
  };
  std::string lines;
  if (cmd.Runnable()) {
    std::string use = cmd.UseLine();
    lines += use.starts_with(path) ? line(use) : RoffEscape(use) + "\n";
  }
  if (cmd.HasAvailableSubCommands()) lines += line(path + " [command]");
  // A command that neither runs nor has available subcommands still gets a line with its path.
  if (lines.empty()) lines = bold(path) + "\n";
  return heading("SYNOPSIS") + ".nf\n" + lines + ".fi\n";
}

// .TP takes the next line as the term and what follows as its explanation, so the whole term has
// to stay on one line: -o, --output string.
std::string flagEntry(const Flag& flag) {
  auto [valueName, usage] = FlagValueNameAndUsage(flag);
  std::string term = flag.shorthand != 0 ? bold(std::string("-") + flag.shorthand) + ", " : "";
  term += bold("--" + flag.name);
  if (!valueName.empty()) term += " " + italic(valueName);
  return ".TP\n" + term + "\n" + RoffEscape(usage + FlagDefaultNote(flag)) + "\n";
}

// The list is taken by value so that sorting leaves the caller's order alone.
std::string flagSection(std::string_view title, std::vector<Flag*> flags) {
  std::stable_sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string entries;
  for (const Flag* flag : flags) {
    if (!flag->hidden) entries += flagEntry(*flag);
  }
  return entries.empty() ? "" : heading(title) + entries;
}

std::string extraSection(const ManSection& section) {
  std::string text = heading(upper(section.title));
  if (!section.intro.empty()) text += paragraphs(section.intro);
  for (const ManSection::Entry& entry : section.entries) {
    const std::string term = section.termFont == ManSection::TermFont::kItalic ? italic(entry.term) : bold(entry.term);
    text += ".TP\n" + term + "\n" + paragraphs(entry.text);
  }
  return text;
}

// Each example: what it does, then its command line as typed at a shell
// prompt.
std::string examplesSection(const Command& cmd) {
  if (cmd.Examples.empty()) return "";
  std::string text = heading("EXAMPLES");
  for (const Example& example : cmd.Examples) {
    text += ".PP\n" + RoffEscape(example.what) + "\n";
    text += ".PP\n.RS 4\n.nf\n" + RoffEscape("$ " + example.commandLine) + "\n.fi\n.RE\n";
  }
  return text;
}

std::string seeAlso(const Command& cmd, const std::string& section) {
  std::vector<const Command*> related;
  // The parent leads and the available children follow by name; siblings are not listed.
  if (cmd.Parent() != nullptr) related.push_back(cmd.Parent());
  std::vector<const Command*> children;
  for (const auto& child : cmd.Commands()) {
    if (child->IsAvailableCommand()) children.push_back(child.get());
  }
  std::stable_sort(children.begin(), children.end(),
                   [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  related.insert(related.end(), children.begin(), children.end());
  if (related.empty()) return "";
  std::string text = heading("SEE ALSO");
  for (size_t i = 0; i < related.size(); ++i) {
    text += bold(ManPageName(*related[i])) + "(" + section + ")" + (i + 1 < related.size() ? ",\n" : "\n");
  }
  return text;
}

void collectDocumented(Command& cmd, std::vector<Command*>& out) {
  out.push_back(&cmd);
  // An unavailable child is skipped with everything below it. The command passed in first is added
  // without that test.
  for (const auto& child : cmd.Commands()) {
    if (child->IsAvailableCommand()) collectDocumented(*child, out);
  }
}

// How characters beyond ASCII are written: as groff's names of code
// points (\[u2014]), or, where there is one, as the classic name of the
// character (\(em), which the manual page index also reads.
enum class NonAscii { CodePoints, ClassicNames };

std::string nonAsciiEscape(uint32_t code, NonAscii nonAscii) {
  // Only the two dashes have a classic name here; other characters fall through to the code point
  // form.
  if (nonAscii == NonAscii::ClassicNames) {
    if (code == 0x2014) return "\\(em";
    if (code == 0x2013) return "\\(en";
  }
  return codePointEscape(code);
}

std::string escapeText(std::string_view text, NonAscii nonAscii) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    // A dot or apostrophe at a line start would make the line a roff request; the zero-width \&
    // prevents that. Looking at the output instead of the input also covers a dot that follows
    // dropped control characters.
    if (out.empty() || out.back() == '\n') {
      if (text[at] == '.' || text[at] == '\'') out += "\\&";
    }
    auto [code, length] = decodeAt(text, at);
    out += code < 0x80 ? escapeChar(static_cast<char>(code)) : nonAsciiEscape(code, nonAscii);
    // The length is at least one even for a bad byte, so the loop moves on; that byte appears as
    // \[uFFFD].
    at += length;
  }
  return out;
}

// The NAME line: the page index that apropos searches reads it as it is
// written, without groff, and shows names of code points raw ("[u2014]").
std::string nameLine(const std::string& name, const std::string& summary) {
  std::string line = escapeText(name, NonAscii::ClassicNames);
  if (!summary.empty()) line += " \\- " + escapeText(summary, NonAscii::ClassicNames);
  return line + "\n";
}

}  // namespace

std::string RoffEscape(std::string_view text) { return escapeText(text, NonAscii::CodePoints); }

std::string ManPageName(const Command& cmd) {
  std::string name = cmd.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string ManPage(const Command& cmd, const ManPageSettings& settings) {
  const std::string name = ManPageName(cmd);
  // .TH reads its arguments by position: title, section, date, source, manual.
  std::string page = ".TH " + macroArgument(upper(name)) + " " + macroArgument(settings.section) + " " +
                     macroArgument(settings.date) + " " + macroArgument(settings.source) + " " +
                     macroArgument(settings.manual) + "\n";
  // Command names and flags must not be broken across lines.
  page += ".nh\n.ad l\n";
  page += heading("NAME") + nameLine(name, cmd.Short);
  page += synopsis(cmd);
  // The short text stands in for a missing long one; with neither, the section is left out.
  if (const std::string& text = cmd.Long.empty() ? cmd.Short : cmd.Long; !text.empty()) {
    page += heading("DESCRIPTION") + paragraphs(text);
  }
  page += flagSection("OPTIONS", cmd.LocalFlags());
  page += flagSection("OPTIONS INHERITED FROM PARENT COMMANDS", cmd.InheritedFlags());
  // The key is the path with spaces, not the hyphenated page name.
  if (auto extra = settings.extraSections.find(cmd.CommandPath()); extra != settings.extraSections.end()) {
    for (const ManSection& section : extra->second) page += extraSection(section);
  }
  page += examplesSection(cmd);
  page += seeAlso(cmd, settings.section);
  return page;
}

std::vector<Command*> DocumentedCommands(Command& root) {
  std::vector<Command*> commands;
  collectDocumented(root, commands);
  return commands;
}

std::vector<ManPageFile> ManPages(Command& root, const ManPageSettings& settings) {
  const std::vector<Command*> commands = DocumentedCommands(root);
  // ManPage does not add the help flag itself, so a page made by calling it directly lists only
  // flags already declared.
  for (Command* cmd : commands) cmd->EnsureHelpFlag();
  std::vector<ManPageFile> pages;
  for (const Command* cmd : commands) {
    pages.push_back({ManPageName(*cmd) + "." + settings.section, ManPage(*cmd, settings)});
  }
  return pages;
}

}  // namespace orvane::command
