// fenwire-completions: writes the bash, zsh or fish completion of fenwire
// from the parser's own option table, with each option's short description
// taken from the tool's --help, so that neither is a second list.
//
//   fenwire-completions bash|zsh|fish > FILE
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"

namespace {

// The text after the option's tag on the first --help line whose tag names
// it, up to the first ';' or '('; empty when --help has no entry.
std::string describe(const OptionEntry& e, const std::string& help) {
  size_t start = 0;
  while (start < help.size()) {
    size_t nl = help.find('\n', start);
    if (nl == std::string::npos) nl = help.size();
    const std::string line = help.substr(start, nl - start);
    start = nl + 1;
    const size_t first = line.find_first_not_of(' ');
    // Option entries are indented and start with a dash; headings, blank lines and running text
    // are passed over.
    if (first == std::string::npos || first == 0 || line[first] != '-') continue;
    // Two spaces end the tag, since single spaces also occur inside it, as in "-o, --output".
    const size_t gap = line.find("  ", first);
    const std::string tag = line.substr(first, gap == std::string::npos ? std::string::npos
                                                                        : gap - first);
    bool named = false;
    for (const std::string& n : e.names) {
      const size_t at = tag.find(n);
      // When the name is not found this sum wraps around, but it is used only after the npos test
      // below. The characters on both sides must be separators, so "--output" does not match the
      // tag "--output-format", where a '-' follows.
      const size_t after = at + n.size();
      if (at != std::string::npos && (at == 0 || tag[at - 1] == ' ') &&
          (after == tag.size() || tag[after] == ' ' || tag[after] == ','))
        named = true;
    }
    // A matching line without a gap has no description on it, so the search goes on with later
    // lines.
    if (!named || gap == std::string::npos) continue;
    // The description with its continuation lines (indented past the tag
    // column), up to the end of its first clause.
    std::string d = line.substr(line.find_first_not_of(' ', gap));
    // Continuation lines are consumed through the same `start`. A blank line or one indented by
    // fewer than 20 columns ends the description.
    while (start < help.size()) {
      nl = help.find('\n', start);
      if (nl == std::string::npos) nl = help.size();
      const std::string next = help.substr(start, nl - start);
      const size_t indent = next.find_first_not_of(' ');
      if (indent == std::string::npos || indent < 20) break;
      d += ' ';
      d.append(next, indent, std::string::npos);
      start = nl + 1;
    }
    // The earliest separator wins; one that is absent gives npos, which never lowers the minimum.
    // "quality of JPEG (1 to 100); more" is cut at 15, leaving "quality of JPEG".
    size_t cut = d.size();
    for (const char* end : {";", " (", ": ", ". ", ", whatever"}) cut = std::min(cut, d.find(end));
    d = d.substr(0, cut);
    while (!d.empty() && (d.back() == ' ' || d.back() == ',' || d.back() == '.')) d.pop_back();
    return d;
  }
  return "";
}

// The separator goes before each item but the first, so an empty list gives an empty string.
std::string join(const std::vector<std::string>& v, const char* sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? sep : "") + v[i];
  return out;
}

// Inside single quotes of a shell word.
std::string quoted(const std::string& s) {
  // A single quote cannot be escaped inside single quotes, so it closes the word, adds an escaped
  // quote and reopens it: don't becomes don'\''t. The enclosing quotes are the caller's to write.
  std::string out;
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

// Options that take a value become arms of a `case` on the previous word, completing from their
// word list or from folders. Past the arms, a word starting with '-' completes to option names and
// anything else to files. Descriptions are not used here, so --help is not passed in.
void bash(const std::vector<OptionEntry>& table) {
  std::printf(
      "# bash completion for fenwire, made from its options     -*- shell-script -*-\n\n"
      "_fenwire()\n{\n"
      "    local cur prev\n"
      "    cur=${COMP_WORDS[COMP_CWORD]}\n"
      "    prev=${COMP_WORDS[COMP_CWORD-1]}\n\n"
      "    case $prev in\n");
  // `all` holds every option name; `bare` holds those whose value has nothing to suggest.
  std::vector<std::string> all, bare;
  for (const OptionEntry& e : table) {
    for (const std::string& n : e.names) all.push_back(n);
    if (!e.takes_value) continue;
    // Joined with '|', the names form one case pattern, such as "-o|--output".
    const std::string arm = join(e.names, "|");
    if (!e.words.empty())
      std::printf("        %s)\n            COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n"
                  "            return ;;\n", arm.c_str(), join(e.words, " ").c_str());
    else if (e.directory)
      std::printf("        %s)\n            COMPREPLY=($(compgen -d -- \"$cur\"))\n"
                  "            return ;;\n", arm.c_str());
    else
      for (const std::string& n : e.names) bare.push_back(n);
  }
  // This arm returns with no suggestions, so that neither options nor files are offered as the
  // value. With no such names it is left out, because an arm with an empty pattern is a syntax
  // error in bash.
  if (!bare.empty())
    std::printf("        %s)\n            return ;;\n", join(bare, "|").c_str());
  std::printf(
      "    esac\n\n"
      "    if [[ $cur == -* ]]; then\n"
      "        COMPREPLY=($(compgen -W '%s' -- \"$cur\"))\n"
      "        return\n"
      "    fi\n"
      "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      "} &&\n"
      "    complete -o filenames -F _fenwire fenwire\n",
      join(all, " ").c_str());
}

// A description inside zsh's [...] within single quotes.
std::string zsh_text(const std::string& s) {
  // Brackets and backslashes are escaped before quoting; the other way round, the backslashes that
  // quoting adds would be escaped as well.
  std::string out;
  for (char c : s) {
    if (c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return quoted(out);
}

void zsh(const std::vector<OptionEntry>& table, const std::string& help) {
  std::printf("#compdef fenwire\n# zsh completion for fenwire, made from its options\n\n"
              "_arguments -s -S \\\n");
  for (const OptionEntry& e : table) {
    const std::string d = zsh_text(describe(e, help));
    std::string value;
    if (e.takes_value) {
      // Labels the value with the last name minus its two dashes, "--output" giving "output", so
      // the table has to list an option's long name last.
      std::string what = e.names.back().substr(2);
      // The part after the second colon says how to complete: a fixed list, folders only, or a
      // blank that offers nothing.
      if (!e.words.empty())
        value = ":" + what + ":(" + join(e.words, " ") + ")";
      else if (e.directory)
        value = ":" + what + ":_files -/";
      else
        value = ":" + what + ": ";
    }
    // The list in parentheses stops zsh from offering one spelling after another has been typed.
    // The braces stay outside the quotes so that the shell expands them into one argument per
    // name.
    if (e.names.size() > 1)
      std::printf("  '(%s)'{%s}'[%s]%s' \\\n", join(e.names, " ").c_str(),
                  join(e.names, ",").c_str(), d.c_str(), value.c_str());
    else
      std::printf("  '%s[%s]%s' \\\n", e.names[0].c_str(), d.c_str(), value.c_str());
  }
  // Has no trailing backslash, so it must stay last: it ends the command that the lines above
  // continue.
  std::printf("  '*:file:_files'\n");
}

void fish(const std::vector<OptionEntry>& table, const std::string& help) {
  std::printf("# fish completion for fenwire, made from its options\n");
  for (const OptionEntry& e : table) {
    std::string line = "complete -c fenwire";
    // Length tells the two kinds apart: "-o" becomes "-s o", and "--output" becomes "-l output".
    for (const std::string& n : e.names)
      line += (n.size() == 2 ? " -s " : " -l ") + n.substr(n.size() == 2 ? 1 : 2);
    if (e.takes_value) {
      // -x requires a value and turns off fish's own file suggestions, so only what -a adds is
      // offered.
      line += " -x";
      if (!e.words.empty())
        line += " -a '" + join(e.words, " ") + "'";
      else if (e.directory)
        line += " -a '(__fish_complete_directories)'";
    }
    const std::string d = describe(e, help);
    // An option without a --help entry is still completed, just with no description.
    if (!d.empty()) line += " -d '" + quoted(d) + "'";
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<OptionEntry> table = option_table();
  const std::string help = usage_text() + kMore;
  // A wrong number of arguments becomes an empty name, which matches no shell and ends in the
  // usage message with status 2.
  const char* shell = argc == 2 ? argv[1] : "";
  if (std::strcmp(shell, "bash") == 0)
    bash(table);
  else if (std::strcmp(shell, "zsh") == 0)
    zsh(table, help);
  else if (std::strcmp(shell, "fish") == 0)
    fish(table, help);
  else if (std::strcmp(shell, "names") == 0)  // the option names, one a line
    for (const OptionEntry& e : table)
      for (const std::string& n : e.names) std::printf("%s\n", n.c_str());
  else {
    std::fprintf(stderr, "usage: fenwire-completions bash|zsh|fish|names\n");
    return 2;
  }
  return std::ferror(stdout) ? 1 : 0;
}
