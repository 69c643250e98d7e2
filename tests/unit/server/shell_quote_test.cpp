/*
 * Checks shell::quote twice, by passing quoted values through a real shell and by comparing its
 * exact text.
 */
#include "server/shell_quote.h"
#include "support/tricky_values.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// What /bin/sh makes of `printf %s <word>`.
std::string through_local_shell(const std::string& word) {
    const std::string command = "printf %s " + word;
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    size_t count;
    // Appends by count, so the output needs no terminator and may exceed the buffer.
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, count);
    }
    pclose(pipe);
    return out;
}

TEST(ShellQuote, EveryValueReachesTheCommandAsOneUnchangedWord) {
    for (const std::string& value : shell_tricky_values()) {
        EXPECT_EQ(through_local_shell(shell::quote(value)), value) << value;
    }
}

TEST(ShellQuote, WrapsInSingleQuotesAndEscapesTheQuote) {
    EXPECT_EQ(shell::quote("a b"), "'a b'");
    // The word it's becomes 'it'\''s' once C++ escaping is removed.
    EXPECT_EQ(shell::quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell::quote(""), "''");
}

} // namespace
