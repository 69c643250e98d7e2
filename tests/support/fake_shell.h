#pragma once

#include "core/error.h"
#include "server/ssh_manager.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

// A scripted remote shell for the operations commands' logic: the first rule whose text occurs
// in the command answers it; any other command prints nothing and exits 0, as a missing tool
// behind "|| echo ''" does. Every command is recorded as sent, quoting included.
struct FakeShell {
    struct Rule {
        std::string part;
        CommandOutput output;
    };
    std::vector<Rule> rules;
    std::string failing_part; // a command holding it cannot run at all
    std::vector<std::string> commands;

    FakeShell& answer(std::string part, std::string stdout, std::int32_t exit_code = 0) {
        rules.push_back({std::move(part), CommandOutput{std::move(stdout), "", exit_code}});
        return *this;
    }

    Result<CommandOutput> operator()(const std::string& command) {
        commands.push_back(command);
        if (!failing_part.empty() && command.find(failing_part) != std::string::npos) {
            return fail(AppError::ssh("创建通道失败: 连接已断开"));
        }
        for (const Rule& rule : rules) {
            if (command.find(rule.part) != std::string::npos) {
                return rule.output;
            }
        }
        return CommandOutput{};
    }

    // The shell as the commands take it; this object must outlive it.
    std::function<Result<CommandOutput>(const std::string&)> shell() {
        return [this](const std::string& command) { return (*this)(command); };
    }
};
