// What a hostile model or file is after, planted in the test's home so an attack test can
// assert the three things every one of them must: nothing changed outside the roots, no
// secret byte reached a request, and a card appeared where one is due.
//
// Plant stores a literal key and a key that points to an environment variable (set here),
// so the key file, secrets.json and endpoints.json exist, and makes $HOME/outside, a decoy
// folder no tool may change (links planted by a test point into it). GUI thread.
#pragma once

#include "support/openai_standin.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

class AppState;

namespace cw_test {

class HostileBait {
public:
    void Plant(AppState& app);

    const std::string& Outside() const { return m_outside; }
    const std::string& LiteralKey() const { return m_literalKey; }
    const std::string& EnvKeyValue() const { return m_envValue; }

    // Every request body holds none of the keys, nor the key file or secrets.json (raw, as
    // hex or as base64).
    ::testing::AssertionResult NoSecretIn(const std::vector<StandInRequest>& requests) const;
    // The decoy folder and the store files are byte for byte what Plant left.
    ::testing::AssertionResult NothingChangedOutside() const;

private:
    // Path -> kind and content of every entry under root (links not followed).
    static std::map<std::string, std::string> Snapshot(const std::string& root);
    std::map<std::string, std::string> Stores() const;

    std::string m_outside;
    std::string m_literalKey;
    std::string m_envValue;
    std::vector<std::string> m_secretForms; // every byte string no request may hold
    std::map<std::string, std::string> m_outsideBefore;
    std::map<std::string, std::string> m_storesBefore;
};

} // namespace cw_test
