// A caller on node 1 of a two-node system (CALLER 1 at level 20, conferences
// 0-2), for the community features' tests: commands as typed at the prompt,
// and the files the features read and write under DATA.
#pragma once

#include <algorithm>
#include <string>

#include "core/command_loop.h"
#include "core/session.h"
#include "support/system_fixture.h"
#include "support/user_fixture.h"

namespace varn::communityfix {

struct Caller {
    Caller() {
        s.cfg.securityLevels.fill(10);
        s.user.record.expertMode = 1;
        s.display.pageLength = 0;
    }
    // The command as typed at the prompt (with the answers that follow);
    // what the caller saw of it.
    std::string command(const std::string& keys) {
        node.type(keys);
        showCommandPrompt(s);
        node.clearSent();
        dispatchCommand(s);
        return node.seen();
    }
    bool logged(const std::string& text) const {
        const auto texts = node.logTexts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    std::string path(const std::string& relative) const { return sys.path(relative); }
    std::string file(const std::string& relative) const { return userfix::fileText(sys.path(relative)); }

    sysfix::System sys{2, 3};
    sysfix::Node node{sys, 1};
    Session& s = node.s;
};

}  // namespace varn::communityfix
