// Manual pages of a command tree in roff (man macros): one page per
// available command, made from the same texts as its help.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/internal/command/command.h"

namespace orvane::command {

// A section of a page beyond those made from the command, such as FILES
// or ENVIRONMENT: an optional paragraph, then a list of terms, each with
// its explanation. Texts are plain; the page escapes them.
struct ManSection {
  enum class TermFont { kBold, kItalic };
  struct Entry {
    std::string term;
    std::string text;
  };
  std::string title;  // upper case, as it heads the section
  std::string intro;
  std::vector<Entry> entries;
  TermFont termFont = TermFont::kBold;
};

struct ManPageSettings {
  std::string section = "1";
  std::string date;    // the footer's date, such as "2026-12-16"
  std::string source;  // the footer's source, such as "orvane 0.13.3"
  std::string manual;  // the header's title of the manual
  // Sections added to the page of a command, by command path ("orvane").
  // They stand after the options and before SEE ALSO.
  std::map<std::string, std::vector<ManSection>> extraSections;
};

struct ManPageFile {
  std::string name;  // "orvane-router-list.1"
  std::string text;
};

// The commands that get a page: `root` and every available command below
// it (hidden commands and the help command have none), parents first, in
// the order they were added.
std::vector<Command*> DocumentedCommands(Command& root);

// The pages of `root` and its documented commands. Every command is given
// its -h/--help flag first, as when the program runs, so that the pages
// list the flags the commands accept.
std::vector<ManPageFile> ManPages(Command& root, const ManPageSettings& settings);

// The page of one command: NAME, SYNOPSIS, DESCRIPTION, OPTIONS, OPTIONS
// INHERITED FROM PARENT COMMANDS, the extra sections, EXAMPLES (from the
// command's Examples), SEE ALSO.
std::string ManPage(const Command& cmd, const ManPageSettings& settings);

// "orvane-router-list" for `orvane router list`.
std::string ManPageName(const Command& cmd);

// `text` as roff text: backslashes and hyphens escaped, characters beyond
// ASCII as named code points, a leading "." or "'" of a line made harmless.
std::string RoffEscape(std::string_view text);

}  // namespace orvane::command
