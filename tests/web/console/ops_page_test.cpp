/*
 * Drives the protection page offscreen against a scripted command handler, and checks what the
 * page shows and which commands it sends. FakeOps records a call, then answers it from its script,
 * fails it when there is none, or holds it until the test answers. OpsPage installs that handler
 * before the page opens; a test scripts the replies, runs JavaScript in the page through
 * eval_ok(), and compares the returned JSON and the recorded calls. Replies must be scripted
 * before the page action that needs them, and those for start-up before open().
 */
#include "web_page_test.h"

#include <deque>
#include <gtest/gtest.h>
#include <map>

using nlohmann::json;

namespace {

// The page-side helpers, and errorShown() reads the error dialog's text.
const std::string ops_helpers =
    page_helpers(5000) + "const errorShown = () => text('#errorModal .ops-error-text');";

// A scripted stand-in for the operations handler: each command answers from its script (a
// reply, a failure, or held until the test answers it); every call is recorded.
class FakeOps {
public:
    using Script = std::function<CommandResult(const json&)>;

    // Answers the loads that the page makes on start-up and the saving of the whitelist, so that a
    // test scripts just the commands it is about. A test can replace any of these replies before
    // it opens the page.
    FakeOps() {
        reply("ops_ssh_load_profiles", json{{"profiles", json::array()}});
        reply("ops_wl_list", json::array());
        reply("ops_ssh_status", json{{"connected", false}});
        reply("ops_wl_save", json{{"success", true}});
    }

    // The returned function keeps a pointer to this object, so the FakeOps has to outlive the
    // page's use of it. An empty optional tells the caller that the reply comes later, through
    // call.reply_later.
    webview::CommandHandler handler() {
        return [this](const webview::CommandCall& call) -> std::optional<CommandResult> {
            const std::string name(call.cmd);
            // The server a command names is kept apart: the calls show the command's own
            // arguments.
            json args = call.args;
            if (args.is_object() && args.contains("ssh_target")) {
                targets_.push_back({name, args["ssh_target"]});
                args.erase("ssh_target");
            }
            // The call is recorded before it is decided how to answer, so count() and args_of()
            // also see calls that are held or have no script.
            calls_.push_back({name, std::move(args)});
            // Holding wins over a script. The script stays in place and answers again once
            // release() has been called for the name.
            if (held_names_.contains(name)) {
                held_[name].push_back(call.reply_later);
                return std::nullopt;
            }
            const auto found = scripts_.find(name);
            if (found == scripts_.end()) {
                // A command without a script fails with its name in the message, so a forgotten
                // reply shows up in the page's error text rather than as a wait that never ends.
                return CommandResult::failure("未脚本化: " + name);
            }
            // The script gets the arguments as the page sent them, with ssh_target still among
            // them when there was one; just the recorded copy is without it.
            return found->second(call.args);
        };
    }

    // The value is copied into the script, so the same reply is given for each later call until
    // the name is scripted again.
    void reply(const std::string& name, const json& value) {
        scripts_[name] = [value](const json&) { return CommandResult::from_json(value); };
    }
    // Fails the command itself, so the page's call is rejected. This differs from a reply that
    // arrives with "success": false, which the page has to read first; many tests below check both
    // ways.
    void fail(const std::string& name, const std::string& message) {
        scripts_[name] = [message](const json&) { return CommandResult::failure(message); };
    }
    void script(const std::string& name, Script script) { scripts_[name] = std::move(script); }

    // Calls of `name` wait until the test answers them with answer().
    void hold(const std::string& name) { held_names_.insert(name); }
    // Affects later calls of the name. Those that already wait stay in their queue and still need
    // answer().
    void release(const std::string& name) { held_names_.erase(name); }
    // Gives 0 for a name that was never held; the lookup then creates an empty queue for it.
    size_t waiting(const std::string& name) { return held_[name].size(); }
    // Answers the call that has waited longest. It leaves the queue before the reply is sent, so a
    // call that the page makes in response queues up as a new one. The ASSERT ends this function
    // but not the test that called it.
    void answer(const std::string& name, CommandResult result) {
        auto& queue = held_[name];
        ASSERT_FALSE(queue.empty()) << "no call of " << name << " waits";
        auto later = queue.front();
        queue.pop_front();
        later(std::move(result));
    }

    // The arguments of the calls of one command, in the order in which they came and without
    // ssh_target. The result is a copy, so it stays as it is when clear() runs afterwards.
    std::vector<json> args_of(const std::string& name) const {
        std::vector<json> found;
        for (const auto& [cmd, args] : calls_) {
            if (cmd == name) {
                found.push_back(args);
            }
        }
        return found;
    }
    size_t count(const std::string& name) const { return args_of(name).size(); }
    // Forgets what was called, not how to answer: scripts, held names and waiting replies stay.
    // Tests use it to count from a known point.
    void clear() {
        calls_.clear();
        targets_.clear();
    }
    // The commands that named a server, each with the server it named.
    const std::vector<std::pair<std::string, json>>& targets() const { return targets_; }

private:
    std::vector<std::pair<std::string, json>> calls_;
    std::vector<std::pair<std::string, json>> targets_;
    std::map<std::string, Script> scripts_;
    // Names whose calls wait for answer(). A name can leave this set while its queue in held_
    // still has entries.
    std::set<std::string> held_names_;
    std::map<std::string, std::deque<webview::ReplyLater>> held_;
};

// A successful reply of ops_exec_cmd in the form the page expects, with exit code 0 and the given
// text as standard output.
json ok_exec(const std::string& stdout_text = "") {
    return json{{"success", true}, {"stdout", stdout_text}, {"stderr", ""}, {"code", 0}};
}

// The protection page of an offscreen program whose operations handler is the scripted one.
class OpsPage : public WebPageTest {
protected:
    OpsPage() : WebPageTest(ops_helpers) {}

    // The base class sets up first, because page() is used right after it. The handler has to be
    // in place before open(), since the page sends its first commands while it starts.
    void SetUp() override {
        WebPageTest::SetUp();
        page().routes().ops = ops_.handler();
    }

    // Opens the page and waits for its start-up to finish.
    void open() {
        ASSERT_TRUE(page().open_ops());
        // Waiting for opsReady means that the start-up loads are over, so they cannot overwrite
        // the state that a test sets afterwards.
        eval_ok("await opsReady; return null;");
    }

    // Opens the page with the chosen profile connected to a ufw server, both frames drawn.
    void open_connected() {
        open();
        make_connected();
    }
    // Writes the connected state straight into the page's OPS object and redraws, without sending
    // ops_ssh_connect. The page must be open already. Tests that begin with another state, such as
    // a block list or an own address, call it after open() or set their values on top of it.
    void make_connected() {
        eval_ok("OPS.sshProfiles = [{id: 'p1', name: '生产', host: '10.9.8.7', port: '22', "
                "user: 'root', keyPath: ''}];"
                "OPS.sshCurIdx = 0; OPS.sshConnectedIdx = 0;"
                "OPS.firewall.fwType = 'ufw'; OPS.firewall.installed = true;"
                "OPS.firewall.enabled = true;"
                "OPS.proxy.engine = 'openresty'; OPS.proxy.active = true;"
                "renderSshBar(); redraw(); return null;");
        // The calls made on start-up are dropped, so that a test counts from zero. The replies
        // scripted before stay in force.
        ops_.clear();
    }

    FakeOps ops_;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Firewall operations

TEST_F(OpsPage, FirewallOperationsSendTypedOperationsAndRefuseUnsafeValues) {
    ops_.reply("ops_exec_cmd", ok_exec());
    open();
    // Each call is turned into 'sent' or into its error message, so that a refusal does not end
    // the loop. The seven addresses contain a semicolon, a dollar sign with parentheses, a space,
    // either kind of quote, a line break or backquotes. Then follow an operation that ufw has no
    // entry for, and a firewall type that does not exist.
    const json refused = eval_ok(R"(
        const out = [];
        for (const from of ['1.2.3.4;id', '$(x)', 'a b', "x'y", 'x"y', '1.2.3.4\nid', '`id`']) {
          out.push(await fwExec('ufw', 'wl_add', {from}).then(() => 'sent', e => e.message));
        }
        out.push(await fwExec('ufw', 'enable', {}).then(() => 'sent', e => e.message));
        out.push(await fwExec('__error', 'wl_add', {from: '1.2.3.4'}).then(() => 'sent', e => e.message));
        return out;)");
    EXPECT_EQ(refused.size(), 9u);
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(refused[i], "参数含有不允许的字符: from") << i;
    }
    EXPECT_EQ(refused[7], "未知命令: ufw/enable");
    EXPECT_EQ(refused[8], "未知命令: __error/wl_add");
    // The nine refusals happen in the page: nothing has reached the host up to here.
    EXPECT_EQ(ops_.count("ops_exec_cmd"), 0u);

    // The counterpart to the refusals: the slash of a range, the colons of an IPv6 address, a port
    // with its protocol and a port list with a comma all pass. Operation, firewall type and
    // arguments travel as separate fields, and n stays a number.
    eval_ok("await fwExec('ufw', 'wl_add', {from: '10.0.0.0/8'});"
            "await fwExec('firewalld', 'bl_add_port', {from: '1.2.3.4', to: '22/tcp'});"
            "await fwExec('ufw', 'wl_add_port', {from: '::1', to: '80,443'});"
            "await fwExec('ufw', 'attack_log', {n: 50}); return null;");
    EXPECT_EQ(ops_.args_of("ops_exec_cmd"), (std::vector<json>{
                                                json::parse(R"({"op":"wl_add","type":"ufw",
                                                    "args":{"from":"10.0.0.0/8"}})"),
                                                json::parse(R"({"op":"bl_add_port",
                                                    "type":"firewalld",
                                                    "args":{"from":"1.2.3.4","to":"22/tcp"}})"),
                                                json::parse(R"({"op":"wl_add_port","type":"ufw",
                                                    "args":{"from":"::1","to":"80,443"}})"),
                                                json::parse(R"({"op":"attack_log","type":"ufw",
                                                    "args":{"n":50}})"),
                                            }));
    // The table keeps no shell text and no operation that nothing sends.
    EXPECT_EQ(eval_ok("return [Object.keys(FW_CMD).length, typeof UFW_CMD, fwTpl('ufw', 'status'),"
                      "  fwTpl('firewalld', 'wl_del_port'), getFwType()];"),
              json::parse(R"([20, "undefined", "", "wl_del_port", "ufw"])"));

    // A reply without success fails with stderr, else stdout, else the exit code.
    ops_.script("ops_exec_cmd", [](const json& args) {
        const std::string from = args["args"]["from"];
        if (from == "1.1.1.1") {
            return CommandResult::from_json(json{{"success", false}, {"stderr", "ERROR: bad"}});
        }
        if (from == "2.2.2.2") {
            return CommandResult::from_json(json{{"success", false}, {"stdout", "out"}});
        }
        return CommandResult::from_json(json{{"success", false}, {"code", 3}});
    });
    // In the list given to fwExecAll, 'nothing' is unknown and is refused in the page, while the
    // operations around it reach the host and come back with code 3. The unknown name in the
    // middle shows that a refusal does not stop those after it.
    EXPECT_EQ(eval_ok("const r = [];"
                      "for (const from of ['1.1.1.1', '2.2.2.2', '3.3.3.3'])"
                      "  r.push(await fwExec('ufw', 'bl_add', {from}).catch(e => e.message));"
                      "await fwExecAll('ufw', ['bl_add', 'nothing', 'bl_del'], {from: '3.3.3.3'});"
                      "return r;"),
              json::parse(R"(["ERROR: bad", "out", "exit=3"])"));
    // The sequential form logs each failure and goes on.
    std::vector<std::string> logged;
    // The page's console carries other lines as well, so those with the [fw] prefix are picked out
    // before the order is compared.
    for (const auto& line : page().console_lines()) {
        if (line.starts_with("[fw]")) {
            logged.push_back(line);
        }
    }
    EXPECT_EQ(logged, (std::vector<std::string>{"[fw] ufw bl_add exit=3",
                                                "[fw] ufw nothing 未知命令: ufw/nothing",
                                                "[fw] ufw bl_del exit=3"}));
}

// The sample has an ALLOW line above the rule header, which must not become a rule. Below it, the
// target Anywhere is read as 所有端口 (all ports), and an allow rule with the source Anywhere is
// protected. With its (v6) marks removed, the copy of 22/tcp equals the IPv4 rule and merges with
// it; the rules with an IPv6 source of their own stay separate.
TEST_F(OpsPage, UfwStatusGivesProtectedRulesBlocksAndMergesIpv6Copies) {
    open();
    const std::string ufw_output = R"(Status: active
Logging: on (low)
Default: deny (incoming), allow (outgoing), disabled (routed)
22/tcp ALLOW IN Anywhere
New profiles: skip

To                         Action      From
--                         ------      ----
22/tcp                     ALLOW IN    Anywhere
80,443/tcp                 ALLOW IN    10.0.0.0/8
Anywhere                   DENY IN     1.2.3.4
8080                       DENY IN     5.6.7.0/24
Anywhere                   ALLOW IN    Anywhere
22/tcp (v6)                ALLOW IN    Anywhere (v6)
80,443/tcp (v6)            ALLOW IN    2001:db8::/32
Anywhere (v6)              DENY IN     2001:db8::1
Anywhere (v6)              ALLOW IN    Anywhere (v6)
)";
    // The page already knows two blocked addresses before it parses, one with a note and one
    // written with `ip` instead of `from`. Dumping the text as JSON turns it into a JavaScript
    // string literal with its line breaks escaped.
    const json parsed = eval_ok("OPS.firewall.blacklist = [{from: '1.2.3.4', to: '所有端口', "
                                "note: '来自同步'}, {ip: '9.9.9.9'}];"
                                "return parseUfwStatus(" +
                                json(ufw_output).dump() + ");");
    // Protected entries come first: the general allow rule is the fifth under the header but
    // second in this list.
    EXPECT_EQ(parsed["whitelist"], json::parse(R"([
        {"from": "Anywhere", "to": "22/tcp", "note": "", "protected": true},
        {"from": "Anywhere", "to": "所有端口", "note": "", "protected": true},
        {"from": "10.0.0.0/8", "to": "80,443/tcp", "note": "", "protected": false},
        {"from": "2001:db8::/32", "to": "80,443/tcp", "note": "", "protected": false}])"));
    EXPECT_EQ(parsed["blacklist"], json::parse(R"([
        {"from": "1.2.3.4", "to": "所有端口", "note": "来自同步"},
        {"from": "9.9.9.9", "to": "所有端口", "note": ""},
        {"from": "5.6.7.0/24", "to": "8080", "note": ""},
        {"from": "2001:db8::1", "to": "所有端口", "note": ""}])"));
    // Every parsed target passes the value check, so each rule can be removed again.
    EXPECT_EQ(
        eval_ok("return OPS.firewall.whitelist.concat(OPS.firewall.blacklist)"
                "  .filter(e => e.to !== '所有端口' && !FW_VALUE_PATTERN.test(e.to)).length;"),
        0);
    // Lines before the rule header are no rules; no header, no rules.
    EXPECT_EQ(eval_ok("OPS.firewall.blacklist = [];"
                      "return parseUfwStatus('Status: active\\n22/tcp ALLOW IN Anywhere\\n');"),
              json::parse(R"({"whitelist": [], "blacklist": []})"));
}

// accept goes to the whitelist, reject and drop go to the blacklist, and a rule that merely logs
// goes to neither. The accept rule listed twice gives one entry. A port is kept without its
// protocol, so port 443 with tcp becomes "443".
TEST_F(OpsPage, FirewalldRichRulesGiveListsAndNothingWithoutTheirSection) {
    open();
    const std::string listing = R"(public (active)
  target: default
  services: ssh dhcpv6-client
  ports: 80/tcp
  rich rules:
	rule family="ipv4" source address="10.0.0.0/8" accept
	rule family="ipv4" source address="10.0.0.0/8" accept
	rule family="ipv4" source address="192.168.1.0/24" port port="443" protocol="tcp" accept
	rule family="ipv4" source address="1.2.3.4" reject
	rule family="ipv4" source address="5.6.7.8" port port="22" protocol="tcp" drop
	rule family="ipv4" source address="7.7.7.7" log
)";
    EXPECT_EQ(eval_ok("OPS.firewall.blacklist = []; return parseFirewalldStatus(" +
                      json(listing).dump() + ");"),
              json::parse(R"({
        "whitelist": [
          {"from": "10.0.0.0/8", "to": "所有端口", "note": "", "protected": false},
          {"from": "192.168.1.0/24", "to": "443", "note": "", "protected": false}],
        "blacklist": [
          {"from": "1.2.3.4", "to": "所有端口", "note": ""},
          {"from": "5.6.7.8", "to": "22", "note": ""}]})"));
    // The text has an accept rule but no "rich rules:" line before it, so the rule is not taken.
    EXPECT_EQ(eval_ok("OPS.firewall.blacklist = [];"
                      "return parseFirewalldStatus('public\\n  services: ssh\\n"
                      "rule family=\"ipv4\" source address=\"1.1.1.1\" accept\\n').whitelist;"),
              json::array());
}

// ---------------------------------------------------------------------------------------
// Top bar and profiles

TEST_F(OpsPage, WithoutProfilesTheBarOffersOnlyANewConnection) {
    open();
    // The last value looks for the engine's install button, which must not be offered while no
    // server is connected. Neighbouring labels run together in the expected texts, because an
    // element's text joins its parts without spaces.
    EXPECT_EQ(eval_ok("return [text('.ssh-pill'), text('.ssh-state'),"
                      "  [...document.querySelectorAll('.ssh-arrow')].map(b => b.disabled),"
                      "  document.querySelector('[data-action=doConnect]').disabled,"
                      "  document.querySelector('.ssh-gear').disabled, text('.ssh-list-empty'),"
                      "  text('.ops-frame-head'), text('#pxFrame .tag'),"
                      "  !!document.querySelector('[data-action=doInstall]')];"),
              json::parse(R"(["无连接 ▼", "未连接", [true, true], true, true, "暂无连接",
                              "🛡️ 防火墙拦截 0 次 · 黑名单 0 个🔄 同步", "未检测到", false])"));
    // With no profile, connecting asks for one and sends nothing.
    EXPECT_EQ(eval_ok("doConnect(); return toasts();"), json::array({"请先新建连接"}));
    // Every action that needs a connection stops with the same toast and sends nothing.
    const json stopped =
        eval_ok("document.querySelectorAll('.toast').forEach(t => t.remove());"
                "for (const f of [syncFromHost, detectFirewall, enableFirewall, installFirewall,"
                "  openAttackLogModal, wlAddInternal, doSmartDetect, doInstall, doReinstall,"
                "  syncProxyConfig, applyProxyConfig, refreshListeningPorts, openPxBlockLogModal,"
                "  confirmReinstall]) await f();"
                "return toasts();");
    // One toast for each of the fourteen functions in the loop. Earlier toasts were removed first,
    // so the number belongs to this loop alone.
    EXPECT_EQ(stopped, json(std::vector<std::string>(14, "请先连接SSH")));
    EXPECT_EQ(ops_.count("ops_firewall_detect") + ops_.count("ops_sync_from_host") +
                  ops_.count("ops_proxy_sync") + ops_.count("ops_install_engine") +
                  ops_.count("ops_exec_cmd"),
              0u);
}

// Three profiles a, b, c, with a chosen. One step back wraps to 2, one step on returns to 0, and a
// step of 4 gives 4 mod 3 = 1. Deleting c while it is chosen moves the choice to 1. Deleting a
// then moves it to 0, where b now stands, so the same profile stays chosen. Once the last one is
// gone the choice is -1. With a single profile a step leads back to it, and the arrows are
// disabled.
TEST_F(OpsPage, ProfileSwitchingAndDeletingKeepTheChoiceInRange) {
    open();
    const json steps = eval_ok(R"(
        OPS.sshProfiles = [{id: 'a', host: 'h1', user: 'u'}, {id: 'b', name: 'B'},
                           {id: 'c', host: 'h3', user: ''}];
        OPS.sshCurIdx = 0; renderSshBar();
        const out = [];
        click('.ssh-arrow[data-step="-1"]'); out.push(OPS.sshCurIdx, text('.ssh-pill'));
        click('.ssh-arrow[data-step="1"]'); out.push(OPS.sshCurIdx);
        switchProfile(4); out.push(OPS.sshCurIdx);
        OPS.sshCurIdx = 2; deleteProfile(2); out.push(OPS.sshCurIdx, OPS.sshProfiles.length);
        deleteProfile(0); out.push(OPS.sshCurIdx);
        deleteProfile(0); out.push(OPS.sshCurIdx, text('.ssh-pill'));
        OPS.sshProfiles = [{id: 'z'}]; OPS.sshCurIdx = 0; switchProfile(1); renderSshBar();
        out.push(OPS.sshCurIdx, document.querySelector('.ssh-arrow').disabled,
                 profileDisplayName({}), profileDisplayName({user: 'root', host: 'x'}),
                 profileDisplayName(null));
        return out;)");
    // Profile c has an empty user, so its name is the host alone: "h3" rather than "@h3". A
    // profile with neither name nor host gets a placeholder name, and null gives an empty text.
    EXPECT_EQ(steps, json::parse(R"([2, "h3 ▼", 0, 1, 1, 2, 0, -1, "无连接 ▼", 0, true,
                                    "未命名", "root@x", ""])"));
}

// The connection belongs to index 0 throughout. Choosing row 1 shows it as not connected and
// closes the list; going back to row 0 shows the connection again without a new connect. Deleting
// row 1 leaves the choice at 0 and the connection shown.
TEST_F(OpsPage, ChoosingAnotherProfileShowsItNotConnected) {
    open();
    const json seen = eval_ok(R"(
        OPS.sshProfiles = [{id: 'a', host: 'h1'}, {id: 'b', host: 'h2'}];
        OPS.sshCurIdx = 0; OPS.sshConnectedIdx = 0; renderSshBar();
        const out = [text('.ssh-state'), text('[data-action=doDisconnect]')];
        click('.ssh-pill'); out.push(document.getElementById('sshProfileList').hidden);
        click('.ssh-list-row[data-index="1"]');
        out.push(text('.ssh-state'), document.getElementById('sshProfileList').hidden);
        click('.ssh-pill'); click('.ssh-list-row[data-index="0"]');
        out.push(text('.ssh-state'));
        // Deleting a row's profile does not choose it.
        click('.ssh-pill'); click('.ssh-list-del[data-index="1"]');
        out.push(OPS.sshCurIdx, OPS.sshProfiles.length, text('.ssh-state'));
        return out;)");
    EXPECT_EQ(seen, json::parse(
                        R"(["已连接", "断开", false, "未连接", true, "已连接", 0, 1, "已连接"])"));
}

// The status names the connected server: only a profile naming it (host, port and user) shows
// connected, whichever is chosen; the others show which server is connected instead.
TEST_F(OpsPage, OnlyTheProfileOfTheConnectedServerShowsConnected) {
    // The three profiles share a host. 乙 differs from the connected server in its port and 丙 in
    // its user, so a comparison by host alone would mark all three.
    ops_.reply("ops_ssh_load_profiles", json::parse(R"({"profiles": [
        {"id": "a", "name": "甲", "host": "10.0.0.1", "port": "2201", "user": "ops"},
        {"id": "b", "name": "乙", "host": "10.0.0.1", "port": "22", "user": "ops"},
        {"id": "c", "name": "丙", "host": "10.0.0.1", "port": "2201", "user": "root"}]})"));
    // The status gives the port as a number while the profiles keep it as text, so "2201" and 2201
    // have to count as equal.
    ops_.reply("ops_ssh_status", json::parse(
                                     R"({"connected": true, "host": "10.0.0.1", "port": 2201,
                                         "user": "ops"})"));
    ops_.reply("ops_firewall_detect",
               json{{"installed", true}, {"type", "ufw"}, {"enabled", true}});
    ops_.reply("ops_proxy_detect", json{{"engine", "openresty"}, {"active", true}});
    open();
    // The first entry is the state after start-up. The loop then chooses 乙, 丙 and 甲 again, which
    // shows that the mark depends on the server and not on the order of choosing. The firewall tag
    // follows the same rule and reads 未连接 for the two other profiles.
    const json seen = eval_ok(R"(
        const bar = () => [text('.ssh-pill'), text('.ssh-state'), text('.ssh-other'),
                           text('#fwFrame .ops-row .tag')];
        const out = [bar()];
        for (const i of [1, 2, 0]) { selectProfile(i); out.push(bar()); }
        return out;)");
    EXPECT_EQ(seen, json::parse(R"([
        ["甲 ▼", "已连接", "", "ufw ✓ 已启用"],
        ["乙 ▼", "未连接", "当前连接: 甲", "未连接"],
        ["丙 ▼", "未连接", "当前连接: 甲", "未连接"],
        ["甲 ▼", "已连接", "", "ufw ✓ 已启用"]])"));

    // Chosen first, a profile of another server does not take the mark either.
    ops_.reply("ops_ssh_status", json::parse(
                                     R"({"connected": true, "host": "10.0.0.9", "port": 22,
                                         "user": "root"})"));
    // No saved profile names this server, so the connected index is -1, and the bar falls back to
    // user@host:port where it would otherwise show a profile's name.
    EXPECT_EQ(eval_ok("await loadSshStatus(); return [OPS.sshConnectedIdx, text('.ssh-other')];"),
              json::parse(R"([-1, "当前连接: root@10.0.0.9:22"])"));
}

// Every server command names the chosen profile's server, so that the host refuses it when
// another server is connected.
TEST_F(OpsPage, ServerCommandsNameTheChosenProfilesServer) {
    open_connected();
    ops_.reply("ops_firewall_detect", json{{"installed", false}, {"type", "ufw"}});
    ops_.reply("ops_public_ip", json{{"ip", "203.0.113.9"}});
    eval_ok("await detectFirewall(); await hostInvoke('ops_public_ip', {}); return null;");
    // One entry for two commands: ops_public_ip goes out without a server, so it does not appear
    // here. The port is sent as the number 22 although the profile holds it as text.
    EXPECT_EQ(ops_.targets(),
              (std::vector<std::pair<std::string, json>>{
                  {"ops_firewall_detect",
                   json{{"host", "10.9.8.7"}, {"port", 22}, {"user", "root"}, {"name", "生产"}}}}));
}

// The connect button is disabled while the profile has no host, so doConnect() is called directly.
// It shows a toast and opens the settings dialog, and no connect is sent.
TEST_F(OpsPage, ConnectingAProfileWithoutHostOpensItsDialog) {
    open();
    EXPECT_EQ(eval_ok("OPS.sshProfiles = [{id: 'a', name: 'n'}]; OPS.sshCurIdx = 0;"
                      "renderSshBar(); await doConnect();"
                      "return [toasts(), text('#sshConfigModal .ops-modal-title'),"
                      "  document.querySelector('[data-action=doConnect]').disabled];"),
              json::parse(R"([["请先配置主机地址"], "⚙ SSH 连接配置", true])"));
    EXPECT_EQ(ops_.count("ops_ssh_connect"), 0u);
}

// The first save changes a stored profile with the password left alone, the second adds a new one
// with a password. An emptied port and user are saved as "22" and "root". The password field is
// empty even though one is stored; its placeholder says that leaving it empty changes nothing.
TEST_F(OpsPage, ProfileDialogFillsDefaultsAndSendsOnlyATypedPassword) {
    // Plays the part of the host's store: it notes whether a password exists, removes the password
    // itself, and gives an id to a profile without one. The loop works on copies, so the recorded
    // call keeps what the page sent.
    ops_.script("ops_ssh_save_profiles", [](const json& list) {
        json stored = json::array();
        int n = 0;
        for (json p : list) {
            p["has_password"] = p.contains("password") || p.value("id", "") == "old";
            p.erase("password");
            if (!p.contains("id")) {
                p["id"] = "new" + std::to_string(++n);
            }
            stored.push_back(p);
        }
        return CommandResult::from_json(json{{"success", true}, {"profiles", stored}});
    });
    ops_.reply("ops_ssh_load_profiles",
               json::parse(R"({"profiles": [{"id": "old", "name": "旧", "host": "h",
                   "port": "2222", "user": "admin", "keyPath": "", "has_password": true}]})"));
    open();
    const json result = eval_ok(R"(
        click('.ssh-gear');
        const shown = ['sshName', 'sshHost', 'sshPort', 'sshUser', 'sshPassword']
          .map(id => document.getElementById(id).value);
        shown.push(document.getElementById('sshPassword').placeholder);
        type('#sshPort', ''); type('#sshUser', '');
        click('[data-action=saveSshProfile]');
        await until(() => OPS.sshProfiles[0].has_password !== undefined && !OPS.sshProfiles[0].password);
        click('.ssh-pill'); click('[data-action=addProfile]');
        type('#sshHost', 'new.example'); type('#sshPassword', 'typed-secret');
        click('[data-action=saveSshProfile]');
        await until(() => OPS.sshProfiles[1].id === 'new1');
        return [shown, toasts(), OPS.sshProfiles];)");
    EXPECT_EQ(result[0], json::parse(R"(["旧", "h", "2222", "admin", "", "留空不修改"])"));
    EXPECT_EQ(result[1], json::parse(R"(["配置已保存", "配置已保存"])"));
    // The page adopts the stored ids and keeps no typed password once it is saved.
    EXPECT_EQ(result[2], json::parse(R"([
        {"id": "old", "name": "旧", "host": "h", "port": "22", "user": "root", "keyPath": "",
         "has_password": true},
        {"id": "new1", "name": "", "host": "new.example", "port": "22", "user": "root",
         "keyPath": "", "has_password": true}])"));
    // The page sends the whole list on each save. The untouched profile goes out with neither a
    // password nor has_password, and the new one has no id, which is how the host can tell that it
    // is new.
    const auto saves = ops_.args_of("ops_ssh_save_profiles");
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0], json::parse(R"([{"id": "old", "name": "旧", "host": "h", "port": "22",
                                          "user": "root", "keyPath": ""}])"));
    EXPECT_EQ(saves[1][1], json::parse(R"({"name": "", "host": "new.example", "port": "22",
                                            "user": "root", "keyPath": "",
                                            "password": "typed-secret"})"));
}

// A profile that has no id yet cannot be connected by id, so the page has to save it first and
// wait for the id that the host gives. The save is held to show that the connect does not overtake
// it.
TEST_F(OpsPage, ConnectSavesANewProfileFirstAndConnectsItById) {
    ops_.hold("ops_ssh_save_profiles");
    ops_.reply("ops_ssh_connect", json{{"success", true}, {"server_type", "debian"}});
    ops_.reply("ops_ssh_status", json{{"connected", true}});
    ops_.reply("ops_firewall_detect",
               json{{"installed", true}, {"type", "ufw"}, {"enabled", true}});
    ops_.reply("ops_proxy_detect", json{{"engine", "openresty"}, {"active", true}});
    ops_.reply("ops_sync_from_host", json{{"success", true}, {"fw_raw", ""}});
    ops_.reply("ops_proxy_sync", json{{"success", true}, {"total_config_count", 0}});
    ops_.reply("ops_listening_ports", json::parse(R"([{"label": "80", "value": 80}])"));
    open();
    eval_ok("OPS.sshProfiles = [{name: '', host: 'srv', port: '22', user: 'root', keyPath: '',"
            " password: 'pw'}];"
            "OPS.sshCurIdx = 0; renderSshBar(); click('[data-action=doConnect]'); return null;");
    // The waiting is done on the test's side, because the page itself is stuck until the held save
    // is answered.
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_ssh_save_profiles") == 1; }, 5000));
    EXPECT_EQ(ops_.count("ops_ssh_connect"), 0u); // waits for the save
    ops_.answer("ops_ssh_save_profiles",
                CommandResult::from_json(json::parse(R"({"success": true, "profiles": [
                    {"id": "id-7", "name": "", "host": "srv", "port": "22", "user": "root",
                     "keyPath": "", "has_password": true}]})")));
    // A successful connect is followed by detecting firewall and engine, by both syncs and by
    // loading the listening ports. The script waits for the ports before it reads the results. The
    // stored list that came back replaced the page's own, so the typed password is gone from it.
    const json after =
        eval_ok("await until(() => !OPS._connecting && OPS.proxy.listeningPorts.length);"
                "return [text('.ssh-state'), OPS.firewall.fwType, OPS.proxy.engine,"
                "  'password' in OPS.sshProfiles[0]];");
    EXPECT_EQ(after, json::parse(R"(["已连接", "ufw", "openresty", false])"));
    // The connect carries nothing but the id from the save's reply, not the password or the host.
    EXPECT_EQ(ops_.args_of("ops_ssh_connect"), (std::vector<json>{json{{"profile_id", "id-7"}}}));
    EXPECT_EQ(ops_.count("ops_sync_from_host"), 1u);
    EXPECT_EQ(ops_.count("ops_proxy_sync"), 1u);
}

// A connect can fail in two ways, with a reply that says success false or with a command that
// fails itself, and both end in the same dialog. _connecting has to return to false, or the page
// would still count the first attempt as running.
TEST_F(OpsPage, AFailedConnectShowsTheHostsError) {
    ops_.reply("ops_ssh_load_profiles",
               json::parse(R"({"profiles": [{"id": "a", "host": "h", "has_password": true}]})"));
    ops_.reply("ops_ssh_connect", json{{"success", false}, {"error", "认证失败"}});
    open();
    EXPECT_EQ(
        eval_ok("await doConnect(); return [errorShown(), text('.ssh-state'), OPS._connecting];"),
        json::parse(R"(["失败: 认证失败", "未连接", false])"));
    ops_.fail("ops_ssh_connect", "SSH 错误: 连接被拒绝");
    // The dialog is closed first, so the text read afterwards must come from the second attempt.
    EXPECT_EQ(
        eval_ok("closeModal('errorModal'); await doConnect(); return [errorShown(), toasts()];"),
        json::parse(R"(["失败: SSH 错误: 连接被拒绝", []])"));
    EXPECT_EQ(ops_.count("ops_ssh_save_profiles"), 0u); // nothing was pending
}

// A status reply without the list and count keys leaves what the syncs filled.
TEST_F(OpsPage, StatusLoadChangesOnlyThePartsItsReplyHolds) {
    ops_.reply("ops_ssh_load_profiles", json::parse(R"({"profiles": [{"id": "a", "host": "h"}]})"));
    // The empty blacklist, whitelist and rate_rules in this reply do not empty the page's lists:
    // they are not the keys that the page reads for them. The second reply below shows keys that
    // do replace a part, such as ip_block_items and proxy_ip_whitelist.
    ops_.reply("ops_ssh_status", json::parse(R"({"connected": true, "server_type": "",
        "locations": ["/"], "blacklist": [], "whitelist": [], "rate_rules": []})"));
    open();
    const json kept = eval_ok(R"(
        OPS.firewall.blacklist = [{from: '1.2.3.4', to: '所有端口', note: ''}];
        OPS.firewall.totalToday = 17;
        OPS.proxy.ipWhitelist = [{ip: '10.0.0.0/8', location: '/'}];
        OPS.proxy.ipBlacklist = [{ip: '6.6.6.6', location: '*'}];
        OPS.proxy.rateLimitRules = [{path: '/', rate: 10, burst: 20, ip_scope: 'per_ip'}];
        OPS.proxy.blockCount = 4; OPS.proxy.totalConfigCount = 3; OPS.proxy.enabled = true;
        OPS.proxy.ports = [8080];
        await loadSshStatusAsync();
        return [OPS.sshConnectedIdx, OPS.firewall.blacklist.length, OPS.firewall.totalToday,
                OPS.proxy.ipWhitelist.length, OPS.proxy.ipBlacklist.length,
                OPS.proxy.rateLimitRules.length, OPS.proxy.blockCount,
                OPS.proxy.totalConfigCount, OPS.proxy.enabled, OPS.proxy.ports];)");
    EXPECT_EQ(kept, json::parse(R"([0, 1, 17, 1, 1, 1, 4, 3, true, [8080]])"));
    // Keys that are present replace their parts.
    ops_.reply("ops_ssh_status", json::parse(R"({"connected": true, "host": "filled", "port": 2200,
        "ip_block_items": [], "ip_block_total": 2, "proxy_ip_whitelist": ["1.1.1.1"],
        "proxy_ports": ["80", 0, -3, "x", 443]})"));
    // In the ports, "80" becomes a number, while 0, -3 and "x" are dropped, which leaves 80 and
    // 443. A host missing from the profile is filled from the status, and the port is stored as
    // text. The block count stays at 4 because this reply has no key for it.
    EXPECT_EQ(eval_ok("OPS.sshProfiles[0].host = ''; await loadSshStatusAsync();"
                      "return [OPS.firewall.blacklist, OPS.firewall.totalToday,"
                      "  OPS.proxy.ipWhitelist, OPS.proxy.ports, OPS.sshProfiles[0].host,"
                      "  OPS.sshProfiles[0].port, OPS.proxy.blockCount];"),
              json::parse(R"([[], 2, [{"ip": "1.1.1.1", "note": "", "location": "*"}], [80, 443],
                              "filled", "2200", 4])"));
}

// One failed status load makes the page go through its start-up loads a second time, so the
// profiles are asked for twice as well. They fail both times, and the page ends with an empty list
// and the choice at -1 instead of a half-filled bar.
TEST_F(OpsPage, StartUpRetriesOnceAfterAFailedStatusLoad) {
    int status_calls = 0;
    ops_.script("ops_ssh_status", [&status_calls](const json&) {
        // Fails the first call and answers from the second on. The counter lives in the test, so
        // that the number of calls can be checked afterwards.
        return ++status_calls == 1 ? CommandResult::failure("忙")
                                   : CommandResult::from_json(json{{"connected", false}});
    });
    ops_.fail("ops_ssh_load_profiles", "数据库不可用");
    open();
    EXPECT_EQ(status_calls, 2);
    EXPECT_EQ(ops_.count("ops_ssh_load_profiles"), 2u);
    EXPECT_EQ(eval_ok("return [OPS.sshProfiles, OPS.sshCurIdx, text('.ssh-pill')];"),
              json::parse(R"([[], -1, "无连接 ▼"])"));
}

// ---------------------------------------------------------------------------------------
// Firewall frame

TEST_F(OpsPage, FirewallRowShowsEachDetectionOutcome) {
    open_connected();
    // fwType carries the outcome: undefined means that detection still runs, '__error' that it
    // failed, '' that nothing was found, and a name says which firewall it is. With '' the page
    // offers to install ufw, with a name that is not installed it offers that one, and an
    // installed but disabled firewall gets a button to enable it. An unconnected profile hides all
    // of this.
    const json rows = eval_ok(R"(
        const row = () => text('#fwFrame .ops-row');
        const out = [];
        for (const [type, installed, enabled] of [[undefined, false, false], ['__error', false, false],
             ['', false, false], ['firewalld', false, false], ['ufw', true, false], ['ufw', true, true]]) {
          Object.assign(OPS.firewall, {fwType: type, installed, enabled}); renderContent();
          out.push(row());
        }
        OPS.firewall.fwType = ''; OPS.firewall.installed = false; OPS._fwInstalling = true;
        renderContent(); out.push(row()); OPS._fwInstalling = false;
        Object.assign(OPS.firewall, {fwType: '__error', error: '防火墙检测失败: 超时'});
        renderContent(); out.push(row());
        OPS.sshConnectedIdx = -1; renderContent(); out.push(row());
        return out;)");
    EXPECT_EQ(rows, json::parse(R"([
        "类型检测检测中...", "类型检测检测失败重新检测", "类型检测未安装一键安装 ufw重新检测",
        "类型检测未安装一键安装 firewalld重新检测", "类型检测ufw ✗ 未启用重新检测一键启用",
        "类型检测ufw ✓ 已启用重新检测", "类型检测未安装⏳ 安装中...重新检测",
        "类型检测检测失败防火墙检测失败: 超时重新检测", "类型检测未连接"])"));
}

// Goes through detecting, enabling and installing in turn, each with a good and a bad outcome. The
// steps build on one another: the page keeps its state in between, so each closes the error dialog
// or sets the fields that it needs.
TEST_F(OpsPage, DetectEnableAndInstallReportTheirOutcomes) {
    open_connected();
    ops_.reply("ops_firewall_detect", json{{"installed", false}});
    EXPECT_EQ(eval_ok("await detectFirewall(); return [toasts(), OPS.firewall.fwType];"),
              json::parse(R"([["未检测到防火墙"], ""])"));
    ops_.reply("ops_firewall_detect", json{{"installed", true}, {"type", "firewalld"}});
    // The reply has no `enabled`, which is read as not enabled.
    EXPECT_EQ(eval_ok("await detectFirewall(); return toasts().pop();"),
              "检测到: firewalld (未启用)");
    // A detection that failed shows that it failed, and why, and offers nothing to install.
    ops_.fail("ops_firewall_detect", "防火墙检测失败: 超时");
    EXPECT_EQ(eval_ok("await detectFirewall(); return [errorShown(), OPS.firewall.fwType,"
                      "  text('#fwFrame .ops-row'),"
                      "  document.querySelectorAll('[data-action=installFirewall]').length];"),
              json::parse(R"(["失败: 防火墙检测失败: 超时", "__error",
                              "类型检测检测失败防火墙检测失败: 超时重新检测", 0])"));

    ops_.reply("ops_firewall_enable", json{{"success", false}, {"output", "x"}});
    // The reply has `output` but no `error`, so nothing follows the prefix: the output is not
    // shown in place of the missing reason.
    EXPECT_EQ(eval_ok("closeModal('errorModal'); await enableFirewall(); return errorShown();"),
              "失败: ");
    ops_.reply("ops_firewall_enable", json{{"success", true}, {"output", "ok"}});
    EXPECT_EQ(eval_ok("closeModal('errorModal'); await enableFirewall();"
                      "return [OPS.firewall.enabled, toasts().pop()];"),
              json::parse(R"([true, "已启用"])"));

    // A switch-off that failed after a refused login leaves the firewall on: a lasting red
    // message says so, with the server's answer and the command to run by hand.
    ops_.reply("ops_firewall_enable",
               json{{"success", false},
                    {"error", "启用后无法建立新的 SSH 连接，自动关闭防火墙失败"},
                    {"still_enabled", true},
                    {"manual_command", "ufw --force disable"},
                    {"disable_output", "(exit code: 1) ERROR: problem running ufw-init"}});
    // enabled is set to false beforehand, so the tag that reads 已启用 can come only from
    // still_enabled in the reply. The alert takes the place of the usual error dialog, which must
    // not open as well.
    EXPECT_EQ(
        eval_ok("Object.assign(OPS.firewall, {fwType: 'firewalld', installed: true,"
                "  enabled: false, error: ''});"
                "renderContent(); await enableFirewall();"
                "return [text('.ops-alert-title'), text('.ops-alert-text'),"
                "  text('#fwFrame .ops-row .tag'), !!document.getElementById('errorModal')];"),
        json::parse(R"(["⚠️ 自动关闭防火墙失败，防火墙仍处于开启状态",
                  "启用后无法建立新的 SSH 连接，防火墙可能正在阻断登录。\n请尽快在服务器控制台手动执行: ufw --force disable\n服务器输出: (exit code: 1) ERROR: problem running ufw-init",
                  "firewalld ✓ 已启用", false])"));
    EXPECT_EQ(
        eval_ok("click('[data-action=closeAlert]'); return !!document.getElementById('opsAlert');"),
        false);

    // The install is held, so that the state in between can be looked at: a box that asks the user
    // to stay on the page, and a row whose button says that the install is running.
    ops_.hold("ops_firewall_install");
    eval_ok("OPS.firewall.installed = false; OPS.firewall.fwType = ''; renderContent();"
            "click('[data-action=installFirewall]'); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_firewall_install") == 1; }, 5000));
    EXPECT_EQ(eval_ok("return [text('#fwInstallBox'), text('#fwFrame .ops-row')];"),
              json::parse(R"(["⏳正在安装 ufw，请勿离开此页面...",
                              "类型检测未安装⏳ 安装中...重新检测"])"));
    // This reply gives its reason in `message`, where the enable replies use `error`.
    ops_.answer("ops_firewall_install",
                CommandResult::from_json(json{{"success", false}, {"message", "apt 锁被占用"}}));
    EXPECT_EQ(eval_ok("await until(() => !document.getElementById('fwInstallBox'));"
                      "return [errorShown(), OPS._fwInstalling];"),
              json::parse(R"(["失败: apt 锁被占用", false])"));
    // The page knew no firewall type at that point, so ufw was asked for.
    EXPECT_EQ(ops_.args_of("ops_firewall_install"), (std::vector<json>{json{{"type", "ufw"}}}));
}

// The sync is held to keep its button waiting. The script then clicks the button again and reads
// its state, which shows both that the second click does nothing and that the page still runs
// scripts.
TEST_F(OpsPage, AButtonWaitingOnTheServerIsBusyUntilItsAnswer) {
    open_connected();
    ops_.hold("ops_sync_from_host");
    eval_ok("click('[data-action=syncFromHost]'); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_sync_from_host") == 1; }, 5000));
    // Disabled with a spinner: a second click sends nothing, the page keeps answering.
    EXPECT_EQ(eval_ok("const b = document.querySelector('[data-action=syncFromHost]');"
                      "b.click(); return [b.disabled, b.classList.contains('busy'),"
                      "  getComputedStyle(b, '::after').animationName];"),
              json::parse(R"([true, true, "spin"])"));
    EXPECT_EQ(ops_.count("ops_sync_from_host"), 1u);
    screenshot("ops_button_busy");

    // A failure ends the wait just as a good answer does. If the busy state were cleared on
    // success alone, the button would stay disabled after a timeout.
    ops_.answer("ops_sync_from_host", CommandResult::failure("超时"));
    EXPECT_EQ(eval_ok("await until(() => errorShown() !== '');"
                      "const b = document.querySelector('[data-action=syncFromHost]');"
                      "return [b.disabled, b.classList.contains('busy')];"),
              json::parse("[false, false]"));
}

// The whitelist count in the toast comes from parsing fw_raw, which holds one allow rule, while
// the blocked address comes from the reply's own blacklist. The number of attacks is not part of
// the sync: the page asks for it with a second command, and the script waits until "1234\n" has
// been read as 1234.
TEST_F(OpsPage, SyncReadsTheFirewallOutputAndLoadsTheAttackCount) {
    open_connected();
    ops_.reply("ops_sync_from_host", json::parse(R"({"success": true,
        "blacklist": [{"ip": "8.8.8.8", "note": "同步"}], "whitelist": [],
        "fw_raw": "To Action From\n-- ------ ----\n22/tcp ALLOW IN Anywhere\n"})"));
    ops_.reply("ops_exec_cmd", ok_exec("1234\n"));
    EXPECT_EQ(eval_ok("await syncFromHost(); await until(() => OPS.firewall.totalToday === 1234);"
                      "return [toasts().pop(), text('#fwFrame .ops-badge'),"
                      "  text('.flow-node.host .flow-sub'), OPS.firewall.blacklist.length];"),
              json::parse(R"(["同步完成: 1 条白名单规则", "拦截 1234 次 · 黑名单 1 个",
                              "拦截 1234 次", 1])"));
    // The last call is taken, because the count is asked for once the sync has told the page which
    // firewall there is.
    EXPECT_EQ(ops_.args_of("ops_exec_cmd").back(),
              json::parse(R"({"op": "attack_count", "type": "ufw", "args": {}})"));
    ops_.reply("ops_sync_from_host", json{{"success", true}});
    EXPECT_EQ(eval_ok("await syncFromHost(); return toasts().pop();"),
              "同步完成，但未获取到防火墙状态 (fw_raw为空)");
    // The reply is shown as its JSON text. The markup inside it must stay text, so no b element
    // may appear in the dialog.
    ops_.reply("ops_sync_from_host", json{{"success", false}, {"error", "<b>x</b>"}});
    EXPECT_EQ(eval_ok("await syncFromHost(); return [errorShown(),"
                      "  document.querySelectorAll('#errorModal b').length];"),
              json::parse(R"(["同步返回异常: {\"error\":\"<b>x</b>\",\"success\":false}", 0])"));
}

// Adds wait for their firewall operations: an entry whose operation failed is taken out
// again and the failure shown; the toast names only what was applied.
TEST_F(OpsPage, WhitelistAddWaitsForEachPortAndTakesFailedOnesOut) {
    // Port 443 is refused and the rest accepted, so one add with two ports ends half done.
    ops_.script("ops_exec_cmd", [](const json& args) {
        if (args["args"].value("to", "") == "443") {
            return CommandResult::from_json(json{
                {"success", false}, {"stderr", "ERROR: Could not find a profile"}, {"code", 1}});
        }
        return CommandResult::from_json(ok_exec("Rule added"));
    });
    // The raw strings use the delimiter j because the label "80 (nginx)" contains a closing
    // parenthesis followed by a quote, which would end a plain raw string.
    ops_.reply("ops_listening_ports", json::parse(R"j([{"label": "80 (nginx)", "value": 80},
        {"label": "443", "value": 443}])j"));
    open_connected();
    // The picker has three boxes: one for all ports and one for each listening port. The await on
    // wlAdd() matters, because entry, dialog and toast are read after both operations have been
    // answered.
    const json result = eval_ok(R"(
        click('[data-action=openWhitelistModal]');
        click('.picker-btn');
        await until(() => document.querySelectorAll('.picker-drop input[type=checkbox]').length === 3);
        const labels = [...document.querySelectorAll('.picker-item')].map(l => l.textContent.trim());
        document.querySelector('.picker-drop input[value="80"]').click();
        document.querySelector('.picker-drop input[value="443"]').click();
        const button = text('.picker-text');
        type('#wlIp', '203.0.113.5'); type('#wlNote', '办公室');
        await wlAdd();
        return [labels, button, OPS.firewall.whitelist, errorShown(), toasts()];)");
    EXPECT_EQ(result[0], json::parse(R"j(["所有端口", "80 (nginx)", "443"])j"));
    EXPECT_EQ(result[1], "80, 443");
    EXPECT_EQ(result[2], json::parse(R"([{"from": "203.0.113.5", "to": "80", "note": "办公室"}])"));
    EXPECT_EQ(result[3], "失败: ERROR: Could not find a profile");
    EXPECT_EQ(result[4], json::parse(R"j(["203.0.113.5 → 80 (办公室)"])j"));
    // One operation is sent for each port, in the order chosen, and the failure of one port does
    // not undo the other.
    EXPECT_EQ(ops_.args_of("ops_exec_cmd"),
              (std::vector<json>{json::parse(R"({"op": "wl_add_port", "type": "ufw",
                                  "args": {"from": "203.0.113.5", "to": "80"}})"),
                                 json::parse(R"({"op": "wl_add_port", "type": "ufw",
                                  "args": {"from": "203.0.113.5", "to": "443"}})")}));
    // Saved with both entries, then again without the failed one.
    const auto saves = ops_.args_of("ops_wl_save");
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves[0]["whitelist"].size(), 2u);
    EXPECT_EQ(saves[1]["whitelist"], json::parse(R"([{"from": "203.0.113.5", "to": "80",
                                                       "note": "办公室"}])"));
    // The same rule again sends nothing.
    ops_.clear();
    // The selection is set directly instead of through the picker. An entry counts as the same
    // when address and port agree; the note, which differs here from a blank one or not, plays no
    // part in the toast.
    EXPECT_EQ(eval_ok("document.querySelectorAll('.toast').forEach(t => t.remove());"
                      "type('#wlIp', '203.0.113.5'); pickerSelections.wl = ['80']; await wlAdd();"
                      "return toasts();"),
              json::array({"已存在相同规则"}));
    EXPECT_EQ(ops_.count("ops_exec_cmd"), 0u);
}

// All ports and single ports exclude each other. Ticking 8080 unticks all ports; typing 9000 and
// 9001 adds to the selection, while a blank entry is ignored; with three ports the button shows
// their number. Choosing all ports clears the rest, and taking away the last single port falls
// back to all ports, so the selection is never empty in these steps.
TEST_F(OpsPage, PortPickerKeepsAllPortsExclusive) {
    open_connected();
    ops_.reply("ops_listening_ports", json::parse(R"([{"value": 8080}])"));
    // The listening port comes without a label, so its value serves as one. The custom field
    // reacts to the Enter key, which is why the script sends a keydown event after setting the
    // value.
    const json steps = eval_ok(R"(
        click('[data-action=openWhitelistModal]'); click('.picker-btn');
        await until(() => document.querySelector('.picker-drop input[value="8080"]'));
        const out = [text('.picker-item:nth-child(2)').trim()];
        const box = v => document.querySelector('.picker-drop input[value="' + v + '"]');
        box('8080').click(); out.push(text('.picker-text'), box('所有端口').checked);
        const custom = document.querySelector('.picker-custom');
        for (const v of ['9000', '  ', '9001']) {
          custom.value = v;
          custom.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));
        }
        out.push(text('.picker-text'), pickerPorts('wl'));
        box('所有端口').click(); out.push(text('.picker-text'), pickerPorts('wl'), box('8080').checked);
        box('8080').click(); box('8080').click(); out.push(text('.picker-text'));
        document.body.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));
        out.push(document.querySelector('.picker-drop').hidden);
        return out;)");
    EXPECT_EQ(steps, json::parse(R"(["8080", "8080", false, "3 个端口", ["8080", "9000", "9001"],
                                    "所有端口", ["所有端口"], false, "所有端口", true])"));
    EXPECT_EQ(ops_.count("ops_listening_ports"), 1u);
    // The list is cached for the page's life.
    eval_ok("click('.picker-btn'); await settled(); return null;");
    // Still one call after the picker was opened a second time. settled() gives a request that was
    // sent by mistake the time to arrive before the count is read.
    EXPECT_EQ(ops_.count("ops_listening_ports"), 1u);
}

TEST_F(OpsPage, InternalRangesAndRemovalsWaitForTheFirewall) {
    ops_.script("ops_exec_cmd", [](const json& args) {
        const std::string from = args["args"].value("from", "");
        if (from == "172.16.0.0/12" || from == "7.7.7.7") {
            return CommandResult::from_json(json{{"success", false}, {"stderr", "拒绝"}});
        }
        return CommandResult::from_json(ok_exec());
    });
    open_connected();
    const json internal =
        eval_ok("OPS.firewall.whitelist = [{from: '10.0.0.0/8', to: '22', note: ''}];"
                "await wlAddInternal();"
                "return [OPS.firewall.whitelist.map(e => e.from), errorShown(), toasts().pop()];");
    EXPECT_EQ(internal, json::parse(R"([["10.0.0.0/8", "192.168.0.0/16"], "失败: 拒绝",
                                       "已添加内网IP段: 1 条"])"));
    EXPECT_EQ(ops_.count("ops_exec_cmd"), 3u);

    // A removal whose operation fails keeps the entry; a protected one sends nothing.
    ops_.clear();
    const json removals = eval_ok(R"(
        closeModal('errorModal');
        OPS.firewall.whitelist = [{from: '7.7.7.7', to: '所有端口', note: ''},
          {from: '8.8.8.8', to: '53', note: ''}, {from: 'Anywhere', to: '22/tcp', protected: true}];
        OPS.firewall.blacklist = [{from: '7.7.7.7', to: '80', note: ''}, {from: '9.9.9.9', to: '所有端口'}];
        click('[data-action=openWhitelistModal]');
        const lock = text('#fwWlTable tr:nth-child(3) td:last-child');
        document.querySelectorAll('.toast').forEach(t => t.remove());
        click('#fwWlTable button[data-key="7.7.7.7|所有端口"]');
        await until(() => errorShown());
        const after = [errorShown(), OPS.firewall.whitelist.length];
        closeModal('errorModal');
        await wlRemove('8.8.8.8|53'); await wlRemove('Anywhere|22/tcp');
        after.push(OPS.firewall.whitelist.map(e => e.from), toasts());
        await blRemove(0); after.push(errorShown(), OPS.firewall.blacklist.length);
        closeModal('errorModal'); await blRemove(1); await blRemove(5);
        after.push(OPS.firewall.blacklist.map(e => e.from), toasts().pop(), lock);
        return after;)");
    EXPECT_EQ(removals, json::parse(R"(["失败: 拒绝", 3, ["7.7.7.7", "Anywhere"],
        ["已删除: 8.8.8.8 → 53", "系统默认规则不可删除"], "失败: 拒绝", 2, ["7.7.7.7"],
        "已解除封禁: 9.9.9.9", "🔒"])"));
    // Four operations for the four removals that were let through. An entry for all ports uses the
    // plain operation without `to`, an entry with a port uses the one that ends in _port.
    EXPECT_EQ(ops_.args_of("ops_exec_cmd"),
              (std::vector<json>{json::parse(R"({"op": "wl_del", "type": "ufw",
                                  "args": {"from": "7.7.7.7"}})"),
                                 json::parse(R"({"op": "wl_del_port", "type": "ufw",
                                  "args": {"from": "8.8.8.8", "to": "53"}})"),
                                 json::parse(R"({"op": "bl_del_port", "type": "ufw",
                                  "args": {"from": "7.7.7.7", "to": "80"}})"),
                                 json::parse(R"({"op": "bl_del", "type": "ufw",
                                  "args": {"from": "9.9.9.9"}})")}));
}

// The own public address is refused inside any block that holds it; private and loopback
// ranges need a second click.
TEST_F(OpsPage, BlockGuardRefusesTheOwnAddressAndAsksTwiceForPrivateRanges) {
    open();
    const json guard = eval_ok(R"(
        const own = '203.0.113.9';
        return [
          ['203.0.113.9', own], ['203.0.113.9/32', own], ['203.0.0.0/16', own], ['0.0.0.0/0', own],
          ['203.0.113.10', own], ['203.1.0.0/16', own], ['1.2.3.4', 'unknown'], ['1.2.3.4', ''],
          ['10.1.2.3', own], ['172.20.1.1', own], ['172.32.0.1', own], ['192.168.5.0/24', own],
          ['127.0.0.1', own], ['localhost', own], ['8.8.8.8', own], ['2001:db8::1', '2001:db8::1'],
          ['2001:db8::1/64', '2001:db8::1'], ['0.0.0.0/0', 'unknown']
        ].map(([address, ip]) => blockGuard(address, ip));)");
    EXPECT_EQ(guard, json::parse(R"(["self", "self", "self", "self", "", "", "", "", "private",
        "private", "", "private", "private", "private", "", "self", "self", "private"])"));

    ops_.reply("ops_public_ip", json{{"ip", "203.0.113.9"}});
    ops_.reply("ops_exec_cmd", ok_exec());
    make_connected();
    const json clicks = eval_ok(R"(
        OPS_TIMING.confirm = 300;
        click('[data-action=openBlacklistModal]');
        await until(() => text('#blPublicIp') === '203.0.113.9');
        type('#blIp', '203.0.0.0/16'); await blAdd();
        const out = [toasts().pop()];
        type('#blIp', '10.1.2.3'); await blAdd(); out.push(OPS.firewall.blacklist.length);
        await until(() => !document.getElementById('blIp').__confirmed);
        await blAdd(); out.push(OPS.firewall.blacklist.length);
        await blAdd(); out.push(OPS.firewall.blacklist.length, toasts().pop());
        return out;)");
    EXPECT_EQ(clicks, json::parse(R"(["❌ 不能添加自己的公网IP: 203.0.113.9", 0, 0, 1,
                                      "已封禁: 10.1.2.3 → 所有端口"])"));
    // The refused range and the two adds that merely asked sent nothing, so a single operation is
    // left.
    EXPECT_EQ(ops_.args_of("ops_exec_cmd"),
              (std::vector<json>{json::parse(R"({"op": "bl_add", "type": "ufw",
                                                "args": {"from": "10.1.2.3"}})")}));
    // The session's own address is refused for every port that holds the SSH port, also when
    // the public address cannot be looked up.
    ops_.reply("ops_ssh_source", json{{"ip", "198.51.100.20"}, {"ssh_port", 2222}});
    ops_.reply("ops_public_ip", json{{"ip", "unknown"}});
    ops_.clear();
    const json session = eval_ok(R"(
        forgetSshSource(); closeModal('fwBlacklistModal'); openBlacklistModal();
        await until(() => text('#blSshSource') === '198.51.100.20 → 端口 2222');
        const out = [];
        for (const ports of [['所有端口'], ['2000:3000'], ['80,2222/tcp'], ['80']]) {
          pickerSelections.bl = ports; type('#blIp', '198.51.100.0/24'); await blAdd();
          out.push(toasts().pop());
        }
        return out;)");
    EXPECT_EQ(session,
              json::parse(R"(["❌ 该规则会阻断当前 SSH 连接的来源地址 198.51.100.20，已拒绝",
        "❌ 该规则会阻断当前 SSH 连接的来源地址 198.51.100.20，已拒绝",
        "❌ 该规则会阻断当前 SSH 连接的来源地址 198.51.100.20，已拒绝",
        "已封禁: 198.51.100.0/24 → 80"])"));
    // The three refused rules were stopped in the page; the one for port 80 was sent.
    EXPECT_EQ(ops_.count("ops_exec_cmd"), 1u);
    // An empty address and port 0 take the session check out of the way, so the next step tests
    // the unknown public address by itself.
    ops_.reply("ops_ssh_source", json{{"ip", ""}, {"ssh_port", 0}});
    eval_ok("forgetSshSource(); pickerSelections.bl = ['所有端口']; return null;");

    // Without a known address nothing is refused and the notice says so.
    ops_.reply("ops_public_ip", json{{"ip", "unknown"}});
    EXPECT_EQ(eval_ok("closeModal('fwBlacklistModal'); openBlacklistModal();"
                      "await until(() => text('#blPublicIp') === '获取失败');"
                      "type('#blIp', '198.51.100.1'); await blAdd();"
                      "return [document.getElementById('blNotice').className, toasts().pop()];"),
              json::parse(R"(["ops-notice failed", "已封禁: 198.51.100.1 → 所有端口"])"));
}

// Numeric fields take whole numbers in their range only, naming the field; nothing is sent.
TEST_F(OpsPage, NumbersOutOfRangeAreRefusedNamingTheField) {
    // Covers three places where a number is typed: the rate limit, the profile's port and the
    // custom port of the picker.
    open_connected();
    ops_.reply("ops_proxy_rl_add", json{{"success", true}, {"rules", json::array()}});
    // The fourth pair has a valid rate of 5, so the message moves on to the burst, which is not a
    // whole number. After a refused port the profile dialog stays open, and the profile keeps
    // "22". In the picker the reversed span 90:80 is refused and leaves the selection alone, while
    // the list 80,443/tcp is accepted as one entry.
    const json refused = eval_ok(R"(
        const out = [];
        openPxRateLimitModal();
        for (const [rate, burst] of [['abc', ''], ['0', ''], ['100001', ''], ['5', '2.5']]) {
          type('#pxRlRate', rate); type('#pxRlBurst', burst); await pxRlAdd();
          out.push(toasts().pop());
        }
        closeModal('pxRateLimitModal');
        click('.ssh-gear'); type('#sshPort', '70000'); click('[data-action=saveSshProfile]');
        out.push(toasts().pop(), !!document.getElementById('sshConfigModal'), OPS.sshProfiles[0].port);
        closeModal('sshConfigModal');
        openWhitelistModal(); click('.picker-btn');
        await until(() => document.querySelector('.picker-custom'));
        const custom = document.querySelector('.picker-custom');
        for (const port of ['70000', '90:80', '80,443/tcp']) {
          document.querySelectorAll('.toast').forEach(t => t.remove());
          custom.value = port;
          custom.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));
          out.push(toasts().pop() || '', pickerSelections.wl.join(' '));
        }
        return out;)");
    EXPECT_EQ(refused, json::parse(R"([
        "速率必须是 1 到 100000 之间的整数: abc", "速率必须是 1 到 100000 之间的整数: 0",
        "速率必须是 1 到 100000 之间的整数: 100001", "突发必须是 1 到 100000 之间的整数: 2.5",
        "端口必须是 1 到 65535 之间的整数: 70000", true, "22",
        "目标端口必须是 1 到 65535 之间的整数: 70000", "所有端口",
        "目标端口必须是 1 到 65535 之间的整数: 90:80", "所有端口",
        "", "80,443/tcp"])"));
    // The counts show that the refusals came before any command was sent.
    EXPECT_EQ(ops_.count("ops_proxy_rl_add"), 0u);
    EXPECT_EQ(ops_.count("ops_ssh_save_profiles"), 0u);
}

// Every save or load that fails says what was not stored.
TEST_F(OpsPage, FailedSavesAndLoadsSayWhatWasNotStored) {
    ops_.fail("ops_ssh_load_profiles", "数据库已锁定");
    ops_.fail("ops_wl_list", "数据库已锁定");
    open();
    EXPECT_EQ(
        eval_ok("await until(() => toasts().length === 2); return toasts();"),
        json::parse(R"(["连接配置加载失败: 数据库已锁定", "防火墙白名单加载失败: 数据库已锁定"])"))
        << "both loads run on start-up";
    ops_.fail("ops_ssh_save_profiles", "磁盘已满");
    ops_.fail("ops_wl_save", "磁盘已满");
    // The firewall operation succeeds while storing the list fails, so the second toast speaks of
    // the stored whitelist and not of the rule on the server.
    ops_.reply("ops_exec_cmd", ok_exec());
    make_connected();
    // The toasts from start-up are removed first. The final filter keeps the messages about
    // something not stored, since the successful add gives a toast of its own.
    EXPECT_EQ(eval_ok(R"(
        document.querySelectorAll('.toast').forEach(t => t.remove());
        click('.ssh-gear'); type('#sshName', '新名字'); click('[data-action=saveSshProfile]');
        await until(() => toasts().some(t => t.startsWith('连接配置未保存')));
        openWhitelistModal(); type('#wlIp', '203.0.113.5'); await wlAdd();
        await until(() => toasts().some(t => t.startsWith('防火墙白名单未保存')));
        return toasts().filter(t => t.includes('未保存'));)"),
              json::parse(R"(["连接配置未保存: 磁盘已满", "防火墙白名单未保存: 磁盘已满"])"));
}

// Asking for 50 lines gives an empty log and any other request gives one line, so changing the
// number in the dialog is seen as a change from a row to the empty notice.
TEST_F(OpsPage, AttackLogHighlightsFieldsAndShowsLinesAsText) {
    ops_.script("ops_exec_cmd", [](const json& args) {
        if (args["op"] == "attack_log" && args["args"]["n"] == 50) {
            return CommandResult::from_json(ok_exec(""));
        }
        return CommandResult::from_json(
            ok_exec("Dec 1 [UFW BLOCK] SRC=1.2.3.4 DST=10.0.0.1 PROTO=TCP DPT=22 "
                    "<img src=x onerror=alert(1)>\n"));
    });
    open_connected();
    // The line from the server ends in an img tag. No img element may appear in the box, while the
    // row's text still contains the tag, which shows that it was neither run nor cut away. Setting
    // a select's value in a script raises no change event, so the event is sent by hand.
    const json shown = eval_ok(R"(
        OPS.firewall.totalToday = 1234567; attackTotal = 1234567;
        click('[data-action=openAttackLogModal]');
        await until(() => document.querySelector('.log-row'));
        const row = document.querySelector('.log-row');
        const out = [text('#attackLogModal .ops-modal-title'), text('.log-total'),
          text('.log-src'), text('.log-dpt'), text('.log-proto'),
          document.querySelectorAll('#attackLogBox img').length, row.textContent.includes('<img')];
        const select = document.getElementById('attackLogCount');
        select.value = '50'; select.dispatchEvent(new Event('change'));
        await until(() => text('.log-none'));
        out.push(text('.log-none'));
        return out;)");
    EXPECT_EQ(
        shown,
        json::parse(
            R"(["🛡️ 保护受击次数 — /var/log/ufw.log", "🔥 累计拦截: 1,234,567 次",
        "1.2.3.4", "22", "TCP", 0, true, "最近无拦截记录"])"));
    // The error text is put in as text too: its i tag is visible and creates no element.
    ops_.fail("ops_exec_cmd", "<i>断开</i>");
    EXPECT_EQ(eval_ok("await refreshAttackLog(); return [text('.log-failed'),"
                      "  document.querySelectorAll('#attackLogBox i').length];"),
              json::parse(R"(["加载失败: <i>断开</i>", 0])"));
}

// ---------------------------------------------------------------------------------------
// Proxy frame

TEST_F(OpsPage, ProxyRowShowsEngineStatesAndPortTabs) {
    open_connected();
    // An empty engine offers the install with a line about what it brings, '__error' offers
    // another detection, and a known engine offers a reinstall. The port whose value is 'x' gets
    // no tab, which leaves two. Clicking a tab chooses its port, and clicking it again clears the
    // choice.
    const json rows = eval_ok(R"(
        const row = () => text('#pxFrame .ops-row');
        const out = [];
        for (const [engine, active, enabled] of [['', false, false], ['__error', false, false],
             ['openresty', false, false], ['openresty', true, true]]) {
          Object.assign(OPS.proxy, {engine, active, enabled, listeningPorts: []}); renderContent();
          out.push(row());
        }
        out.push(text('#pxFrame .ops-row:nth-child(2)'));
        OPS.proxy.listeningPorts = [{value: 80}, {value: 'x'}, {value: 8443}]; renderContent();
        click('.port-tab[data-port="8443"]');
        out.push(text('#pxFrame .ops-frame-head'), OPS.proxy.ports, text('.port-tab.on'));
        click('.port-tab[data-port="8443"]');
        out.push(text('#pxFrame .ops-frame-head'), OPS.proxy.ports,
                 document.querySelectorAll('.port-tab').length);
        return out;)");
    EXPECT_EQ(rows, json::parse(R"([
        "引擎检测未检测到一键安装 OpenRestyOpenResty 内置 LuaJIT 脚本引擎，所有防护规则通过 Lua 脚本高效执行重新检测✅ 应用配置",
        "引擎检测检测失败重新检测✅ 应用配置",
        "引擎检测openresty ✗ 未运行未配置 include重新检测🔄 重新安装✅ 应用配置",
        "引擎检测openresty ✓ 运行中反向代理防护已启用重新检测🔄 重新安装✅ 应用配置",
        "监听端口获取端口🔄",
        "⚙️ 反向代理 端口 8443拦截 0 次 · 配置 0 条🔄 同步", [8443], "8443",
        "⚙️ 反向代理拦截 0 次 · 配置 0 条🔄 同步", [], 2])"));
    ops_.reply("ops_proxy_config_apply", json{{"success", true}});
    ops_.reply("ops_proxy_config_count", json::object());
    eval_ok("await applyProxyConfig(); return null;");
    // No port is chosen at this point, and the command still carries `ports`, as an empty list.
    EXPECT_EQ(ops_.args_of("ops_proxy_config_apply"),
              (std::vector<json>{json{{"ports", json::array()}}}));
}

// "重新检测" reads the detection's "installed" when given, else its engine type.
TEST_F(OpsPage, EngineDetectionOffersAnInstallOnlyWhenNothingIsFound) {
    // The third row shows which key wins: with installed false the install is offered although an
    // engine type is named. Without `installed`, a type of "unknown" or no type at all counts as
    // nothing found.
    open_connected();
    const struct {
        json reply;
        bool offered;
    } cases[] = {
        {json{{"engine_type", "openresty"}, {"version", "nginx version: openresty/1.25"}}, false},
        {json{{"engine_type", "unknown"}, {"version", ""}}, true},
        {json{{"installed", false}, {"engine_type", "openresty"}}, true},
        {json{{"installed", true}, {"engine_type", "openresty"}, {"version", "1.21"}}, false},
        {json::object(), true},
    };
    for (const auto& test_case : cases) {
        ops_.reply("ops_server_detect", test_case.reply);
        // Toasts and dialogs of the previous row are removed first, or an old install offer would
        // be taken for a new one.
        const json seen =
            eval_ok("document.querySelectorAll('.toast, .ops-overlay').forEach(e => e.remove());"
                    "await doSmartDetect();"
                    "return [!!document.getElementById('installOfferModal'), toasts()];");
        EXPECT_EQ(seen[0], test_case.offered) << test_case.reply.dump();
        if (!test_case.offered) {
            // rfind with position 0 looks at the start of the text alone, so a result of 0 means
            // that the toast begins with the engine's name; the version after it is left open.
            EXPECT_EQ(seen[1][0].get<std::string>().rfind("检测到: openresty ", 0), 0u) << seen;
        }
    }
    ops_.fail("ops_server_detect", "请先连接 SSH");
    EXPECT_EQ(eval_ok("await doSmartDetect(); return errorShown();"), "失败: 请先连接 SSH");
}

// The status query is held, so the test decides what each poll sees. The page asks again after an
// answer that says running, and stops after one that says it has ended, after a failed query, and
// when the start was refused.
TEST_F(OpsPage, InstallPollsUntilTheHostReportsTheEnd) {
    ops_.reply("ops_install_engine", json{{"started", true}, {"pid", "4321"}});
    ops_.hold("ops_install_status");
    open_connected();
    // The poll delay is cut to 20 to keep the test short. installDone, the time for which a
    // finished dialog stays open, is set to 150, which leaves the script time to read the dialog
    // before it closes.
    eval_ok("OPS_TIMING.poll = 20; OPS_TIMING.installDone = 150; OPS.proxy.engine = '';"
            "renderContent(); openInstallOffer(); click('#installOfferModal .btn-primary');"
            "return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_install_status") == 1; }, 5000));
    EXPECT_EQ(eval_ok("return [!!document.getElementById('installOfferModal'), text('#installLog'),"
                      "  text('#installLabel'), document.getElementById('installClose').hidden];"),
              json::parse(R"([false, "[系统] 安装已在后台启动，PID: 4321", "正在执行...", true])"));
    // While the install runs, `lines` holds the log so far and replaces the shown text: the page's
    // own line with the PID is gone afterwards.
    ops_.answer("ops_install_status",
                CommandResult::from_json(json{{"running", true}, {"lines", "step 1\nstep 2"}}));
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_install_status") == 1; }, 5000));
    EXPECT_EQ(eval_ok("return text('#installLog');"), "step 1\nstep 2");
    ops_.answer(
        "ops_install_status",
        CommandResult::from_json(json{{"running", false}, {"success", true}, {"lines", "done"}}));
    // The dialog's state is read into `during` before the script waits for the dialog to close. At
    // that moment the close button is there and the spinner is hidden. The engine is then set in
    // the page without a new detection.
    const json finished = eval_ok(
        "await until(() => text('#installLabel') === '安装完成');"
        "const during = [text('#installLog'), document.getElementById('installClose').hidden,"
        "  document.getElementById('installSpinner').hidden];"
        "await until(() => !document.getElementById('installProgressOverlay'));"
        "return during.concat([toasts().pop(), OPS.proxy.engine, OPS.proxy.active]);");
    EXPECT_EQ(finished, json::parse(R"(["done\n\n[系统] ✅ 安装成功！", false, true,
                                        "OpenResty 安装成功", "openresty", true])"));
    EXPECT_EQ(ops_.args_of("ops_install_engine"),
              (std::vector<json>{json{{"engine_type", "openresty"}}}));
    // Two queries, one for each answer given: no third one follows after the end was reported.
    EXPECT_EQ(ops_.count("ops_install_status"), 2u);

    // A failed install keeps the dialog; a failed query stops polling.
    eval_ok("doInstall('openresty'); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_install_status") == 1; }, 5000));
    ops_.answer(
        "ops_install_status",
        CommandResult::from_json(json{{"running", false}, {"success", false}, {"lines", "E: x"}}));
    EXPECT_EQ(
        eval_ok(
            "await until(() => text('#installLabel') === '安装失败');"
            // Timers of one delay fire in the order set: a closing timer set with the failure
            // would have fired before this one.
            "await sleep(OPS_TIMING.installDone);"
            "return [text('#installLog'), !!document.getElementById('installProgressOverlay')];"),
        json::parse(R"(["E: x\n\n[系统] ❌ 安装失败，请查看上方日志排查", true])"));
    eval_ok("doInstall('openresty'); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_install_status") == 1; }, 5000));
    // A failed query says nothing about the install itself. The page therefore adds a warning to
    // the log, shows the close button and clears its timer, and it does not report the install as
    // failed.
    ops_.answer("ops_install_status", CommandResult::failure("请先连接 SSH"));
    EXPECT_EQ(eval_ok("await until(() => !document.getElementById('installClose').hidden);"
                      "return [text('#installLog').split('\\n').pop(), installTimer === null];"),
              json::parse(R"(["[系统] ⚠️ 进度查询失败: 请先连接 SSH", true])"));
    // The number is taken before the dialog is closed and compared after more than one poll delay,
    // so a timer left running would show up as an extra query.
    const size_t queries = ops_.count("ops_install_status");
    // A poll timer set before this one has fired, and what it sent has arrived.
    eval_ok("click('#installClose'); await sleep(OPS_TIMING.poll); await settled(); return null;");
    EXPECT_EQ(ops_.count("ops_install_status"), queries);

    // A refused start closes the dialog.
    ops_.reply("ops_install_engine", json{{"started", false}, {"error", "启动安装脚本失败"}});
    // The dialog shows a fixed text here; the reason given in the reply is not part of it.
    EXPECT_EQ(
        eval_ok("await doInstall('openresty');"
                "return [errorShown(), !!document.getElementById('installProgressOverlay')];"),
        json::parse(R"(["启动安装失败", false])"));
}

// A reinstall removes the old engine first, so the button opens a dialog that has to be confirmed,
// and the command goes out after that. Once the host has started it, the same polling as for an
// install takes over; here the first status reply already reports the end.
TEST_F(OpsPage, ReinstallAsksFirstThenPollsLikeAnInstall) {
    ops_.hold("ops_reinstall_engine");
    ops_.reply("ops_install_status", json{{"running", false}, {"success", true}, {"lines", "ok"}});
    open_connected();
    const json dialog = eval_ok("OPS_TIMING.poll = 20; OPS_TIMING.installDone = 20;"
                                "click('[data-action=confirmReinstall]');"
                                "return [text('#reinstallModal .ops-modal-title'),"
                                "  document.querySelectorAll('#reinstallModal li b').length];");
    EXPECT_EQ(dialog, json::parse(R"(["⚠️ 确认重新安装 OpenResty", 3])"));
    eval_ok("click('[data-action=confirmReinstallGo]'); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_reinstall_engine") == 1; }, 5000));
    // The log already has its two opening lines while the command is still held, so the user sees
    // the start without waiting for the server.
    EXPECT_EQ(
        eval_ok("return [!!document.getElementById('reinstallModal'), text('#installLog')];"),
        json::parse(
            R"([false, "[系统] 开始重新安装 OpenResty...\n[系统] 第1步: 停止服务 + 卸载旧版本 + 清理配置"])"));
    ops_.answer("ops_reinstall_engine",
                CommandResult::from_json(json{{"started", true}, {"pid", "9"}}));
    EXPECT_EQ(eval_ok("await until(() => !document.getElementById('installProgressOverlay'));"
                      "return [toasts().pop(), OPS.proxy.engine];"),
              json::parse(R"(["OpenResty 安装成功", "openresty"])"));
    // After the release, the next call takes the scripted refusal. In this case the reply's
    // message is part of the text shown, unlike for an install that does not start.
    ops_.release("ops_reinstall_engine");
    ops_.reply("ops_reinstall_engine", json{{"started", false}, {"message", "卸载失败"}});
    EXPECT_EQ(eval_ok("await doReinstall(); return errorShown();"), "重新安装启动失败: 卸载失败");
}

// A reply without the counts leaves the block count and takes the configured-rule count
// from the list sizes.
TEST_F(OpsPage, ProxyCountsNeverFallToZeroForMissingKeys) {
    open_connected();
    ops_.reply("ops_proxy_config_count",
               json{{"blacklist", 2}, {"whitelist", 1}, {"rate_rules", 3}});
    // Without total_config_count the number is the sum of the lists: 2 + 1 + 3 = 6. The block
    // count has nothing to be derived from and stays at 9.
    EXPECT_EQ(eval_ok("OPS.proxy.blockCount = 9; OPS.proxy.totalConfigCount = 0;"
                      "await loadProxyConfigCount();"
                      "return [OPS.proxy.totalConfigCount, OPS.proxy.blockCount,"
                      "  text('#pxFrame .ops-badge')];"),
              json::parse(R"([6, 9, "拦截 9 次 · 配置 6 条"])"));
    ops_.reply("ops_proxy_config_count", json{{"blacklist", 2},
                                              {"whitelist", 1},
                                              {"rate_rules", 3},
                                              {"total_config_count", 7},
                                              {"block_count_today", 0}});
    // A total in the reply wins over the sum, so 7 is shown and not 6. The 0 for the block count
    // is a value that was sent, and it replaces the 9: a missing key and a zero must not be mixed
    // up.
    EXPECT_EQ(eval_ok("await loadProxyConfigCount();"
                      "return [OPS.proxy.totalConfigCount, OPS.proxy.blockCount];"),
              json::parse("[7, 0]"));
    // A blacklist reply carries no count: the mirrored lists give it.
    ops_.reply("ops_proxy_bl_add", json::parse(R"({"success": true, "blacklist": [
        {"ip": "1.1.1.1", "location": "*"}, {"ip": "2.2.2.2", "location": "/api"}]})"));
    // One whitelist entry, two blocked addresses from the reply and no rate rules make 3.
    EXPECT_EQ(eval_ok("OPS.proxy.ipWhitelist = [{ip: 'a', location: '*'}];"
                      "OPS.proxy.rateLimitRules = [];"
                      "openPxBlacklistModal(); type('#pxBlIp', '2.2.2.2'); await pxBlAdd();"
                      "return OPS.proxy.totalConfigCount;"),
              3);
}

// The sync brings entries of different shapes into one form. A plain string becomes an entry with
// an empty note and the location "*", an object without a location gets "*" too, and a rate rule
// without a scope applies per address. The port "x" is dropped, and an empty list of locations
// becomes "/".
TEST_F(OpsPage, ProxySyncMirrorsTheRuleSetAndApplyReportsItsOutcome) {
    open_connected();
    ops_.reply("ops_proxy_sync", json::parse(R"({"success": true,
        "ip_whitelist": ["10.0.0.0/8", {"ip": "1.1.1.1", "location": "/api"}],
        "ip_blacklist": [{"ip": "6.6.6.6", "note": "扫描"}],
        "rate_limit_rules": [{"path": "/", "rate": 5, "burst": 10}],
        "block_count_today": 12, "total_config_count": 4, "enabled": true,
        "ports": [80, "x"], "locations": []})"));
    EXPECT_EQ(eval_ok("await syncProxyConfig();"
                      "return [toasts().pop(), OPS.proxy.ipWhitelist, OPS.proxy.ipBlacklist,"
                      "  OPS.proxy.rateLimitRules, OPS.proxy.ports, OPS.proxy.locations,"
                      "  text('#pxFrame .ops-badge')];"),
              json::parse(R"(["同步完成: 4 条配置",
                  [{"ip": "10.0.0.0/8", "note": "", "location": "*"}, {"ip": "1.1.1.1", "location": "/api"}],
                  [{"ip": "6.6.6.6", "note": "扫描", "location": "*"}],
                  [{"path": "/", "rate": 5, "burst": 10, "ip_scope": "per_ip", "target_ip": ""}],
                  [80], ["/"], "拦截 12 次 · 配置 4 条"])"));
    // The reply names no reason, so the whole reply is shown as JSON.
    ops_.reply("ops_proxy_sync", json{{"success", false}});
    EXPECT_EQ(eval_ok("await syncProxyConfig(); return errorShown();"),
              "同步失败: {\"success\":false}");
    // The apply command failing itself and a reply that says success false begin with different
    // words, so the user can tell a refused command from a configuration that the server did not
    // take.
    ops_.fail("ops_proxy_config_apply", "请先同步反向代理配置");
    EXPECT_EQ(eval_ok("closeModal('errorModal'); await applyProxyConfig(); return errorShown();"),
              "配置应用失败: 请先同步反向代理配置");
    ops_.reply("ops_proxy_config_apply", json{{"success", false}, {"message", "nginx -t 失败"}});
    // The keys appear in alphabetical order because a JSON object of this library keeps them
    // sorted when the reply is written out.
    EXPECT_EQ(eval_ok("closeModal('errorModal'); await applyProxyConfig(); return errorShown();"),
              "应用失败: {\"message\":\"nginx -t 失败\",\"success\":false}");
    ops_.reply("ops_proxy_config_apply", json{{"success", true}});
    ops_.reply("ops_proxy_config_count", json{{"total_config_count", 4}});
    EXPECT_EQ(eval_ok("closeModal('errorModal'); await applyProxyConfig(); return toasts().pop();"),
              "应用完成");
    // The counts are loaded again after the apply that succeeded; the two that failed did not ask
    // for them.
    EXPECT_EQ(ops_.count("ops_proxy_config_count"), 1u);
}

// The choices are gathered from the known locations, then the paths of the rate rules, then the
// places used in the whitelist and the blacklist. A path found twice is listed once, so /api
// appears a single time, and entries with "*" or without a location add nothing. With nothing
// known, "/" is the one choice.
TEST_F(OpsPage, LocationChoiceListsKnownPathsAndNeverTheWildcard) {
    open_connected();
    const json lists = eval_ok(R"(
        const px = OPS.proxy;
        const out = [];
        Object.assign(px, {locations: [], rateLimitRules: [], ipWhitelist: [], ipBlacklist: []});
        out.push(getAvailableLocations(), getSelectedLocation('wl'));
        Object.assign(px, {locations: ['/', '/api'], rateLimitRules: [{path: '/img'}, {path: '/api'}],
          ipWhitelist: [{ip: 'a', location: '*'}, {ip: 'b', location: '/admin'}],
          ipBlacklist: [{ip: 'c'}, {ip: 'd', location: '/dl'}]});
        out.push(getAvailableLocations());
        openPxWhitelistModal();
        out.push(text('#pxWhitelistModal .loc-text'));
        click('#pxWhitelistModal .loc-btn');
        out.push([...document.querySelectorAll('.loc-item')].map(i => i.textContent));
        click('.loc-item[data-loc="/admin"]');
        out.push(text('.loc-text'), document.querySelector('.loc-drop').hidden, getSelectedLocation('wl'));
        locationChoice.bl = '*'; out.push(getSelectedLocation('bl'));
        return out;)");
    // The last value shows that a stored choice of "*" is not used: the selection falls back to
    // "/".
    EXPECT_EQ(lists, json::parse(R"([["/"], "/", ["/", "/api", "/img", "/admin", "/dl"], "/",
        ["/", "/api", "/img", "/admin", "/dl"], "/admin", true, "/admin", "/"])"));
}

// Walks through the three list dialogs in one page, with the location chosen in the first one
// carried into what is sent. The replies echo the arguments, so a table that shows the right row
// proves both the sending and the mirroring.
TEST_F(OpsPage, ProxyListDialogsSendTheChosenLocationAndMirrorTheReplies) {
    ops_.script("ops_proxy_wl_add", [](const json& args) {
        return CommandResult::from_json(
            json{{"success", true},
                 {"whitelist", json::array({{{"ip", args["ip"]}, {"location", args["location"]}}})},
                 {"total_config_count", 1}});
    });
    // This reply has no total count, unlike the one for the whitelist, so the page has to manage
    // without it.
    ops_.script("ops_proxy_bl_add", [](const json& args) {
        return CommandResult::from_json(json{
            {"success", true},
            {"blacklist", json::array({{{"ip", args["ip"]}, {"location", args["location"]}}})}});
    });
    // Rate and burst come back as text here, and the scope is a single address that is left empty.
    // The table shows a question mark in its place.
    ops_.reply("ops_proxy_rl_add", json::parse(R"({"success": true, "total_config_count": 2,
        "rules": [{"path": "/", "rate": "10", "burst": "20", "ip_scope": "specific", "target_ip": ""}]})"));
    ops_.reply("ops_proxy_rl_remove", json{{"success", true}, {"rules", json::array()}});
    open_connected();
    // The first add has no address and just gives a toast. The internal ranges are already listed
    // for /api, so adding them sends nothing. getSelectedLocation is replaced for one add, since
    // the page's own function does not return "*", and it is put back right after. The target
    // field is hidden until the scope is set to a single address.
    const json flow = eval_ok(R"(
        OPS.proxy.locations = ['/', '/api'];
        openPxWhitelistModal(); click('#pxWhitelistModal .loc-btn'); click('.loc-item[data-loc="/api"]');
        await pxWlAdd(); const out = [toasts().pop()];
        type('#pxWlIp', '9.9.9.9'); await pxWlAdd(); out.push(toasts().pop(), text('#pxWlTable tbody'));
        OPS.proxy.ipWhitelist = ['10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16']
          .map(ip => ({ip, location: '/api'}));
        await pxWlAddInternal(); out.push(toasts().pop());
        closeModal('pxWhitelistModal');
        openPxBlacklistModal(); type('#pxBlIp', '5.5.5.5'); await pxBlAdd(); out.push(toasts().pop());
        OPS.proxy.locations = ['*'];
        OPS.proxy.rateLimitRules = []; OPS.proxy.ipWhitelist = []; OPS.proxy.ipBlacklist = [];
        // The location list never offers "*"; a global entry still toasts the address alone.
        const chosen = getSelectedLocation; getSelectedLocation = () => '*';
        type('#pxBlIp', '6.6.6.6'); await pxBlAdd(); out.push(toasts().pop());
        getSelectedLocation = chosen;
        closeModal('pxBlacklistModal');
        openPxRateLimitModal();
        const target = document.getElementById('pxRlTarget');
        out.push(target.hidden);
        const scope = document.getElementById('pxRlScope');
        scope.value = 'specific'; scope.dispatchEvent(new Event('change')); out.push(target.hidden);
        await pxRlAdd(); out.push(toasts().pop(), text('#pxRlTable tbody td:nth-child(2)'));
        click('#pxRlTable [data-action=pxRlRemove]'); await until(() => text('.ops-empty'));
        out.push(text('#pxRlTable tbody'));
        return out;)");
    EXPECT_EQ(flow, json::parse(R"j(["请输入 IP/CIDR", "已添加: 9.9.9.9", "9.9.9.9/api删除",
        "内网 IP 段已存在", "已封禁: 5.5.5.5 → /", "已封禁: 6.6.6.6", true, false,
        "已添加: / (10 r/s)", "指定IP: ?", "暂无限流规则"])j"));
    // A single call: the add without an address and the internal ranges that were there already
    // did not reach the host.
    EXPECT_EQ(ops_.args_of("ops_proxy_wl_add"),
              (std::vector<json>{json{{"ip", "9.9.9.9"}, {"location", "/api"}}}));
    EXPECT_EQ(ops_.args_of("ops_proxy_bl_add")[1],
              (json{{"ip", "6.6.6.6"}, {"note", ""}, {"location", "*"}}));
    // Rate and burst go out as the text in the fields, not as numbers. The target is sent empty
    // when the field is, and the page does not refuse it.
    EXPECT_EQ(ops_.args_of("ops_proxy_rl_add"),
              (std::vector<json>{json::parse(R"({"location": "/", "rate": "10", "burst": "20",
                                               "ip_scope": "specific", "target_ip": ""})")}));
    // A rate rule has no id: it is removed by its location, scope and target together, so the
    // empty target has to be sent as well.
    EXPECT_EQ(ops_.args_of("ops_proxy_rl_remove"),
              (std::vector<json>{json::parse(R"({"location": "/", "ip_scope": "specific",
                                               "target_ip": ""})")}));
}

// The log line holds a script tag, which must be shown and must not become an element. An empty
// output and a failed command each have a notice of their own, so the user does not take a failure
// for a quiet day.
TEST_F(OpsPage, BlockLogShowsTheServerOutputAsText) {
    ops_.reply("ops_exec_cmd", ok_exec("1.2.3.4 - - \"GET /<script>x</script>\" 429\n"));
    open_connected();
    EXPECT_EQ(eval_ok("click('[data-action=openPxBlockLog]'); await until(() => text('.log-pre'));"
                      "return [text('#pxBlockLogModal .ops-modal-title'), text('.log-pre'),"
                      "  document.querySelectorAll('#pxBlockLogBox script').length];"),
              json::parse(R"(["反向代理拦截日志 — access.log 429",
                              "1.2.3.4 - - \"GET /<script>x</script>\" 429\n", 0])"));
    // This operation belongs to the proxy and not to a firewall, so the call has no `type`, unlike
    // the firewall operations above.
    EXPECT_EQ(ops_.args_of("ops_exec_cmd"),
              (std::vector<json>{json::parse(R"({"op": "proxy_block_log", "args": {}})")}));
    ops_.reply("ops_exec_cmd", ok_exec(""));
    EXPECT_EQ(eval_ok("await refreshProxyBlockLog(); return text('.log-none');"), "今日无限流记录");
    ops_.fail("ops_exec_cmd", "x");
    // The failure notice is a fixed text; the message "x" is not part of it, while the attack log
    // does show its reason.
    EXPECT_EQ(eval_ok("await refreshProxyBlockLog(); return text('.log-failed');"), "加载失败");
}

// The page's looks at 1200×800, for a person to look at (build/…/screenshots).
TEST_F(OpsPage, Screenshots) {
    // The test compares no images, so a change in looks does not fail it. The values below are
    // there to fill the frames with varied rows. Replies are scripted ahead of the step whose
    // picture needs them, and the scripts wait for content to appear before a picture is taken.
    ops_.reply("ops_ssh_load_profiles",
               json::parse(R"({"profiles": [{"id": "a", "name": "生产服务器", "host": "10.9.8.7"},
                   {"id": "b", "host": "203.0.113.20", "user": "deploy"}]})"));
    open();
    screenshot("ops_not_connected");

    ops_.reply("ops_listening_ports", json::parse(R"([{"label": "80", "value": 80},
        {"label": "443", "value": 443}, {"label": "8080", "value": 8080}])"));
    ops_.reply("ops_exec_cmd",
               ok_exec("Dec 17 07:12:01 web kernel: [UFW BLOCK] IN=eth0 OUT= SRC=45.33.12.9 "
                       "DST=10.9.8.7 LEN=44 PROTO=TCP SPT=51234 DPT=22 WINDOW=1024\n"
                       "Dec 17 07:12:05 web kernel: [UFW BLOCK] IN=eth0 OUT= SRC=185.220.101.4 "
                       "DST=10.9.8.7 LEN=40 PROTO=UDP SPT=40000 DPT=3389\n"));
    make_connected();
    // Sets firewall and proxy data directly instead of running the syncs, so the picture does not
    // depend on how replies are read. The entries cover a protected rule, a rule for all ports, a
    // global block and both scopes of a rate rule.
    eval_ok(R"(
        Object.assign(OPS.firewall, {totalToday: 1284,
          whitelist: [{from: 'Anywhere', to: '22/tcp', note: '', protected: true},
                      {from: '10.0.0.0/8', to: '所有端口', note: '内网IP段'},
                      {from: '203.0.113.5', to: '443', note: '办公室'}],
          blacklist: [{from: '45.33.12.9', to: '所有端口', note: '恶意扫描'}]});
        attackTotal = 1284;
        Object.assign(OPS.proxy, {enabled: true, blockCount: 37, totalConfigCount: 5,
          listeningPorts: [{value: 80}, {value: 443}], ipWhitelist: [{ip: '10.0.0.0/8', location: '/'}],
          ipBlacklist: [{ip: '1.2.3.4', location: '*', note: '扫描', added_at: '2026-12-16 10:00'}],
          rateLimitRules: [{path: '/', rate: 10, burst: 20, ip_scope: 'per_ip'},
                           {path: '/api', rate: 5, burst: 10, ip_scope: 'specific', target_ip: '9.9.9.9'}],
          locations: ['/', '/api']});
        selectPort(443); renderSshBar(); return null;)");
    screenshot("ops_connected");

    eval_ok("click('[data-action=openWhitelistModal]'); click('.picker-btn');"
            "await until(() => document.querySelector('.picker-custom')); return null;");
    screenshot("ops_whitelist_port_picker");

    // The overlays of the previous picture are removed first, so that the next dialog stands alone
    // over the page.
    eval_ok("document.querySelectorAll('.ops-overlay').forEach(o => o.remove());"
            "click('[data-action=openAttackLogModal]'); await until(() => text('.log-row'));"
            "return null;");
    screenshot("ops_attack_log");

    ops_.reply("ops_install_engine", json{{"started", true}, {"pid", "4321"}});
    ops_.hold("ops_install_status");
    eval_ok("document.querySelectorAll('.ops-overlay').forEach(o => o.remove());"
            "OPS_TIMING.poll = 20; doInstall('openresty'); return null;");
    ASSERT_TRUE(WebConsoleHarness::wait_until(
        [&] { return ops_.waiting("ops_install_status") == 1; }, 5000));
    // One poll is answered with running true, and the next one is held again, so the dialog stays
    // in the middle of an install while the picture is taken.
    ops_.answer("ops_install_status",
                CommandResult::from_json(
                    json{{"running", true},
                         {"lines", "[安装] 检测系统: debian 12\n[安装] 导入签名密钥...\n"
                                   "[安装] apt-get update\n[安装] apt-get install -y openresty"}}));
    eval_ok("await until(() => text('#installLog').includes('openresty')); return null;");
    screenshot("ops_install_progress");

    // The progress dialog is closed before the rate dialog opens. The scope is set to a single
    // address, so the picture includes the target field that is otherwise hidden.
    eval_ok("closeInstallProgress(); openPxRateLimitModal();"
            "const scope = document.getElementById('pxRlScope'); scope.value = 'specific';"
            "scope.dispatchEvent(new Event('change')); return null;");
    screenshot("ops_rate_limit");
}
