#pragma once

#include <string>
#include <vector>

// Values that break a shell command unless they are quoted: spaces, both quotes, command
// substitution, backticks, variables, globs, newlines, a leading dash, UTF-8 and nothing.
inline std::vector<std::string> shell_tricky_values() {
    return {
        "plain",
        "two words",
        "it's",
        "'''",
        "\"double\" quotes",
        "$(touch /tmp/velmora-injected)",
        "`id`",
        "$HOME ${PATH}",
        "semi; colon && amp | pipe > redirect",
        "* ? [a-z]",
        "line one\nline two\n",
        "-n",
        "\\back\\slash\\",
        "中文 路径/文件.html",
        "tab\there",
        "",
    };
}
