#pragma once

#include "BuildSettings.h"
#include "app/DesktopShell.h"

#include <string>
#include <vector>

namespace mirn::testing {

// The helper core as a desktop shell sees it, recording what the shell asked: the standard site,
// a pairing code the test sets, and a local road that answers with the path it was asked for.
struct RecordingShellClient final : DesktopShellClient {
    std::string origin() override { return siteOrigin; }
    Credentials credentials() override { return {code, false}; }
    void repair() override { ++repairs; }
    void selectSite(const std::string& chosen) override { selected.push_back(chosen); }
    Json readSettings() override { return settings; }
    void settingsAction(const std::string& command) override { actions.push_back(command); }
    Json audioRequest(const std::string& path, const Json& body) override {
        audioRequests.push_back({{"path", path}, {"body", body}});
        return Json{{"path", path}};
    }
    void audioDisconnected() override { ++disconnects; }
    void authorizationReady() override { ++authorizations; }
    void removeOutputObserver() override { ++observerRemovals; }
    void openRecords() override {}
    void quit() override { ++quits; }
    void siteMarksChanged() override { ++siteMarkChanges; }

    std::string siteOrigin = build::standardSiteOrigin;
    std::string code;
    Json settings = Json{{"lyrics", true}};
    int repairs = 0;
    int disconnects = 0;
    int authorizations = 0;
    int observerRemovals = 0;
    int quits = 0;
    int siteMarkChanges = 0;
    std::vector<std::string> selected;
    std::vector<std::string> actions;
    std::vector<Json> audioRequests;
};

} // namespace mirn::testing
