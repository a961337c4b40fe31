// The completion scripts. Each one hands the words typed so far to the
// program's request command and turns the answer (candidates, then a line
// ":<directive>") into the shell's own completion calls. Placeholders:
// @NAME@ the program, @IDENT@ the program's name as a shell identifier,
// @REQUEST@ the request command.
#include <string>
#include <string_view>

#include "cli/internal/base/strings.h"
#include "cli/internal/command/completion.h"

namespace orvane::command {

namespace {

// Holds the completion scripts as raw-string templates and turns a template into the script for
// one program. Each public function passes its template to fill, which puts in the program's name,
// an identifier derived from it and the request command. The four scripts follow one protocol:
// they give up unless the answer's last line is ":" and digits, then test the error, file and
// directory bits before they treat the other lines as candidates. What those lines mean depends on
// the directive: extensions under 8, a directory under 16, values otherwise. A change to the
// answer's format therefore has to be made in all four templates.
constexpr std::string_view kBashScript = R"SCRIPT(# bash completion for @NAME@                                 -*- shell-script -*-
#
# The candidates come from "@NAME@ @REQUEST@", which gets the words typed so
# far and answers with one candidate a line and a last line ":<directive>".
# Directive bits: 1 error, 2 no space, 4 no file names, 8 only files with the
# extensions given, 16 only directories, 32 keep the order.

# File names with one of the extensions in $2 (one a line), and directories.
__@IDENT@_complete_files() {
    local cur=$1 extensions=$2 name ext
    COMPREPLY=()
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            COMPREPLY+=("$name")
            continue
        fi
        while IFS= read -r ext; do
            if [[ -n $ext && $name == *."$ext" ]]; then
                COMPREPLY+=("$name")
                break
            fi
        done <<<"$extensions"
    done < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
}

# Directories, below the directory $2 when it is given.
__@IDENT@_complete_dirs() {
    local cur=$1 dir=$2 name
    COMPREPLY=()
    while IFS= read -r name; do
        [[ -n $name ]] && COMPREPLY+=("$name")
    done < <(if [[ -n $dir ]]; then cd -- "$dir" 2>/dev/null && compgen -d -- "$cur"; else compgen -d -- "$cur"; fi)
    compopt -o filenames 2>/dev/null
}

# Sets the variable named $2 to the word $1 as the program gets it when the
# line runs: quotes and backslashes removed, nothing expanded or run. A
# quote still open counts as closed; the variable named $3 (if given) gets
# the part of the word before that quote, dequoted, or stays unset.
__@IDENT@_dequote() {
    # Own names, so that the caller's variables can be set through $2 and $3.
    local dq_word=$1 dq_out="" dq_quote="" dq_before="" dq_c dq_next dq_i
    for (( dq_i = 0; dq_i < ${#dq_word}; dq_i++ )); do
        dq_c=${dq_word:dq_i:1} dq_next=${dq_word:dq_i+1:1}
        if [[ $dq_quote == "'" ]]; then
            if [[ $dq_c == "'" ]]; then dq_quote=""; else dq_out+=$dq_c; fi
        elif [[ $dq_quote == '"' ]]; then
            if [[ $dq_c == '"' ]]; then
                dq_quote=""
            elif [[ $dq_c == '\' && -n $dq_next && '"\$`' == *"$dq_next"* ]]; then
                dq_out+=$dq_next dq_i=$(( dq_i + 1 ))
            else
                dq_out+=$dq_c
            fi
        elif [[ $dq_c == "'" || $dq_c == '"' ]]; then
            dq_quote=$dq_c dq_before=$dq_out
        elif [[ $dq_c == '\' ]]; then
            dq_out+=$dq_next dq_i=$(( dq_i + 1 ))
        else
            dq_out+=$dq_c
        fi
    done
    printf -v "$2" '%s' "$dq_out"
    if [[ -n ${3-} && -n $dq_quote ]]; then printf -v "$3" '%s' "$dq_before"; fi
}

__@IDENT@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    # The program gets the words without their shell quotes, as it would
    # when the line runs.
    local program word plain current quoted
    local -a typed=()
    __@IDENT@_dequote "${words[0]}" program
    for word in "${words[@]:1:cword-1}"; do
        __@IDENT@_dequote "$word" plain
        typed+=("$plain")
    done
    __@IDENT@_dequote "$cur" current quoted

    local answer directive candidates=""
    answer=$("$program" @REQUEST@ "${typed[@]}" "$current" 2>/dev/null)
    directive=${answer##*$'\n'}
    [[ $directive =~ ^:[0-9]+$ ]] || return 0
    directive=${directive#:}
    [[ $answer == *$'\n'* ]] && candidates=${answer%$'\n'*}

    if (( directive & 1 )); then
        return 0
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( directive & 32 )); then
        compopt -o nosort 2>/dev/null
    fi
    if (( directive & 8 )); then
        __@IDENT@_complete_files "$cur" "$candidates"
        return 0
    fi
    if (( directive & 16 )); then
        __@IDENT@_complete_dirs "$cur" "${candidates%%$'\n'*}"
        return 0
    fi

    local candidate
    COMPREPLY=()
    while IFS= read -r candidate; do
        candidate=${candidate%%$'\t'*}
        if [[ -n $candidate && $candidate == "$current"* ]]; then
            COMPREPLY+=("$candidate")
        fi
    done <<<"$candidates"

    if (( ${#COMPREPLY[@]} == 0 )); then
        # Nothing from the program: the shell's file names, unless told not to.
        if (( (directive & 4) == 0 )); then
            compopt -o default 2>/dev/null
        fi
        return 0
    fi
    if [[ -n ${quoted+set} ]]; then
        # Inside an open quote the shell replaces only what follows the
        # quote, and closes the quote itself.
        local i
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=${COMPREPLY[i]#"$quoted"}
        done
        return 0
    fi
    if declare -F __ltrim_colon_completions >/dev/null 2>&1; then
        __ltrim_colon_completions "$current"
    fi
    if (( ${#COMPREPLY[@]} == 1 )); then
        COMPREPLY[0]=$(printf '%q' "${COMPREPLY[0]}")
    fi
    return 0
}

complete -F __@IDENT@_complete @NAME@
)SCRIPT";

// compinit reads the first line of a file for its "#compdef" tag, so nothing may come before it in
// the literal. The script works in two ways: sourced, it registers the function through compdef;
// autoloaded from $fpath, the file is the function's body, and the funcstack test at the end makes
// the first call complete too. (Q) removes the shell quotes and (@) keeps empty words apart.
// _describe splits value from description at a colon, so colons in a value are escaped: "a:b" with
// the description "text" is passed as "a\:b:text".
constexpr std::string_view kZshScript = R"SCRIPT(#compdef @NAME@
# zsh completion for @NAME@
#
# The candidates come from "@NAME@ @REQUEST@", which gets the words typed so
# far and answers with one candidate a line ("value<TAB>description") and a
# last line ":<directive>". Directive bits: 1 error, 2 no space, 4 no file
# names, 8 only files with the extensions given, 16 only directories, 32
# keep the order.

if (( $+functions[compdef] )); then
    compdef _@IDENT@ @NAME@
else
    print -u2 "@NAME@ completion: zsh completion is off; run 'autoload -U compinit; compinit' first"
fi

_@IDENT@() {
    local -a typed lines described options globs below
    local answer last line value description
    local -i directive

    typed=("${(@Q)words[2,CURRENT-1]}")
    answer=$(${(Q)words[1]} @REQUEST@ "${typed[@]}" "${(Q)PREFIX}" 2>/dev/null)
    lines=("${(@f)answer}")
    last=${lines[-1]}
    [[ $last == :<-> ]] || return 1
    directive=${last#:}
    lines=("${(@)lines[1,-2]}")

    (( directive & 1 )) && return 1
    if (( directive & 8 )); then
        for line in "${lines[@]}"; do
            [[ -n $line ]] && globs+=(-g "*.$line")
        done
        _files "${globs[@]}"
        return
    fi
    if (( directive & 16 )); then
        if [[ -n ${lines[1]} ]]; then
            below=("${lines[1]}")  # -W takes the name of an array
            _files -W below -/
        else
            _files -/
        fi
        return
    fi

    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        value=${line%%$'\t'*}
        description=""
        [[ $line == *$'\t'* ]] && description=${line#*$'\t'}
        value=${value//:/\\:}
        if [[ -n $description ]]; then
            described+=("$value:$description")
        else
            described+=("$value")
        fi
    done

    (( directive & 2 )) && options+=(-S '')
    if (( ${#described} > 0 )); then
        if (( directive & 32 )); then
            _describe -V -t @IDENT@-values 'values' described "${options[@]}"
        else
            _describe -t @IDENT@-values 'values' described "${options[@]}"
        fi
        return
    fi
    # Nothing from the program: file names, unless told not to.
    (( directive & 4 )) && return 1
    _files
}

# Loaded from $fpath, this file is the body of _@IDENT@ itself: complete now.
if [[ ${funcstack[1]} == _@IDENT@ ]]; then
    _@IDENT@ "$@"
fi
)SCRIPT";

// The last "complete" line ties two steps together: fish runs __@IDENT@_prepare as the condition,
// and the candidates are then read from the global it filled, which is why the variable's name is
// in single quotes. Returning 1 makes the condition false, so the rule and its -f don't apply and
// fish offers file names; an error directive returns 0 with an empty list, which offers nothing.
// Because -k keeps the given order, the script sorts by itself unless bit 32 is set. For bit 2, a
// lone "key=" is joined by "key=.", so fish stops at the common part.
constexpr std::string_view kFishScript = R"SCRIPT(# fish completion for @NAME@
#
# The candidates come from "@NAME@ @REQUEST@", which gets the words typed so
# far and answers with one candidate a line ("value<TAB>description") and a
# last line ":<directive>". Directive bits: 1 error, 2 no space, 4 no file
# names, 8 only files with the extensions given, 16 only directories, 32
# keep the order.

# The words go to the program without their quotes, as when the line runs.
function __@IDENT@_request
    set -l typed (commandline -opc)
    set -l current (commandline -ct | string unescape); or set current (commandline -ct)
    $typed[1] @REQUEST@ $typed[2..-1] "$current" 2>/dev/null
end

function __@IDENT@_has_bit -a directive bit
    test (math "bitand($directive, $bit)") -ne 0
end

# Sets __@IDENT@_results; false when fish should offer file names instead.
function __@IDENT@_prepare
    set -g __@IDENT@_results
    set -l answer (__@IDENT@_request)
    set -q answer[1]; or return 1
    string match -qr '^:[0-9]+$' -- $answer[-1]; or return 1
    set -l directive (string sub -s 2 -- $answer[-1])
    set -e answer[-1]
    set -l current (commandline -ct)

    if __@IDENT@_has_bit $directive 1
        return 0
    end
    if __@IDENT@_has_bit $directive 8
        set -l files $current*
        for file in $files
            if test -d $file
                set -a __@IDENT@_results $file/
                continue
            end
            for extension in $answer
                string match -q -- "*.$extension" $file; and set -a __@IDENT@_results $file
            end
        end
        return 0
    end
    if __@IDENT@_has_bit $directive 16
        set -l below $answer[1]
        if test -n "$below"
            set -l dirs $below/$current*/
            set -g __@IDENT@_results (string replace -- "$below/" "" $dirs)
        else
            set -g __@IDENT@_results $current*/
        end
        return 0
    end

    if set -q answer[2]; and not __@IDENT@_has_bit $directive 32
        set answer (printf '%s\n' $answer | sort)
    end
    # A second, longer candidate keeps fish from adding a space.
    if __@IDENT@_has_bit $directive 2; and test (count $answer) -eq 1
        set -a answer (string split -m1 \t -- $answer[1])[1].
    end
    set -g __@IDENT@_results $answer
    if test (count $answer) -eq 0; and not __@IDENT@_has_bit $directive 4
        return 1
    end
    return 0
end

complete -c @NAME@ -e
complete -c @NAME@ -k -n __@IDENT@_prepare -f -a '$__@IDENT@_results'
)SCRIPT";

// The elements that start before the cursor include the word being typed, so it is dropped from
// $typed unless it is empty: for "prog sub fo" the program gets "sub", then "fo" as the current
// word. The @(...) around the answer matters when it is a single line such as ":4", since indexing
// a plain string would give its last character. CompletionResult rejects an empty tooltip, hence
// the value standing in for a missing description. The space after a candidate is part of the
// inserted text and is left out for bit 2. A value like "it's" is inserted as 'it''s'.
constexpr std::string_view kPowerShellScript = R"SCRIPT(# PowerShell completion for @NAME@
#
# The candidates come from "@NAME@ @REQUEST@", which gets the words typed so
# far and answers with one candidate a line ("value<TAB>description") and a
# last line ":<directive>". Directive bits: 1 error, 2 no space, 4 no file
# names, 8 only files with the extensions given, 16 only directories, 32
# keep the order.

Register-ArgumentCompleter -Native -CommandName '@NAME@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor; the one being typed is $WordToComplete.
    $words = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $CursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $program = $words[0]
    $typed = @($words | Select-Object -Skip 1)
    if ($WordToComplete -ne '' -and $typed.Count -gt 0) {
        $typed = @($typed | Select-Object -First ($typed.Count - 1))
    }

    # Older PowerShell drops an empty argument on its way to a program.
    $current = $WordToComplete
    if ($current -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or
            $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $current = '""'
    }
    $answer = @(& $program @REQUEST@ @typed $current 2>$null)
    if ($answer.Count -eq 0 -or $answer[-1] -notmatch '^:(\d+)$') { return }
    $directive = [int]$Matches[1]
    $candidates = @($answer | Select-Object -First ($answer.Count - 1))

    if ($directive -band 1) { return }
    if ($directive -band 8) {
        $patterns = @($candidates | ForEach-Object { "*.$_" })
        Get-ChildItem -Path "$WordToComplete*" -Include $patterns -ErrorAction SilentlyContinue |
            ForEach-Object { [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderItem', $_.Name) }
        return
    }
    if ($directive -band 16) {
        $below = if ($candidates.Count -gt 0 -and $candidates[0] -ne '') { Join-Path $candidates[0] "$WordToComplete*" } else { "$WordToComplete*" }
        Get-ChildItem -Path $below -Directory -ErrorAction SilentlyContinue |
            ForEach-Object { [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderContainer', $_.Name) }
        return
    }
    if (-not ($directive -band 32)) { $candidates = @($candidates | Sort-Object) }

    $results = foreach ($candidate in $candidates) {
        $value, $description = $candidate -split "`t", 2
        if ($value -eq '' -or -not $value.StartsWith($WordToComplete)) { continue }
        if (-not $description) { $description = $value }
        $text = $value
        if ($text -match '[\s''"`$(){}|;&,@<>#]') { $text = "'" + ($text -replace "'", "''") + "'" }
        if (-not ($directive -band 2)) { $text = "$text " }
        [System.Management.Automation.CompletionResult]::new($text, $value, 'ParameterValue', $description)
    }
    if ($results) { return $results }
    # Nothing from the program: PowerShell offers file names when the
    # completer returns nothing, so return an empty choice when told not to.
    if ($directive -band 4) { return '' }
}
)SCRIPT";

// The program's name with every byte that can't stand in a function name
// of the four shells replaced by "_".
std::string identifierFor(const std::string& program) {
  // Works on a copy of the same length, changed byte by byte: "my-tool" becomes "my_tool". A
  // leading digit is kept, because the templates put at least one underscore before the identifier
  // wherever it begins a function or variable name.
  std::string ident = program;
  for (char& c : ident) {
    // The ranges are written out so that the result doesn't depend on the locale, as isalnum
    // would. Bytes of a multi-byte UTF-8 character fall outside them, so such a character turns
    // into one "_" for each of its bytes.
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) c = '_';
  }
  return ident;
}

// Makes the finished script from a template. The replacements run one after the other over the
// whole text, so what one step inserts is searched by the next; a program name must not itself
// contain a later placeholder. A new placeholder in a template needs its own step here, or it
// reaches the user's shell as it stands.
std::string fill(std::string_view script, const std::string& program, bool withDescriptions) {
  // The names come from the constants in completion.h, so a renamed request command changes in the
  // scripts as well.
  const std::string_view request = withDescriptions ? kCompleteRequest : kCompleteRequestNoDesc;
  // The template is a view of constant data, so it is copied once here; the later steps hand that
  // string on by move. This step also fills the comments, the registration lines and the zsh
  // warning.
  std::string text = base::ReplaceAll(std::string(script), "@NAME@", program);
  // The identifier goes into the names of the helper functions and variables, which keeps the
  // scripts of differently named programs apart when one shell session loads several of them.
  text = base::ReplaceAll(std::move(text), "@IDENT@", identifierFor(program));
  return base::ReplaceAll(std::move(text), "@REQUEST@", request);
}

}  // namespace

std::string BashCompletionScript(const std::string& program) { return fill(kBashScript, program, false); }

// Without descriptions the script text differs only in the request command. Lines then arrive
// without a tab, the description stays empty and _describe gets the bare value.
std::string ZshCompletionScript(const std::string& program, bool withDescriptions) {
  return fill(kZshScript, program, withDescriptions);
}

// The script passes "value<TAB>description" lines on unsplit, because fish itself takes the text
// after the tab as the description. Only the trick for bit 2 cuts a candidate at the tab.
std::string FishCompletionScript(const std::string& program, bool withDescriptions) {
  return fill(kFishScript, program, withDescriptions);
}

// The request command again makes the only difference. When no descriptions come, the script shows
// each value as its own tooltip.
std::string PowerShellCompletionScript(const std::string& program, bool withDescriptions) {
  return fill(kPowerShellScript, program, withDescriptions);
}

}  // namespace orvane::command
