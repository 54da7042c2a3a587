// Which site the page runs under, and what happens when it stops answering.
#include "desktop/web/DesktopWeb.h"

#include <algorithm>

namespace mirn {

// FIXME: the chooser has no site pop-up and no probes yet: "连接" confirms the current site
// without checking it, and the availability of each site is not shown.
void DesktopWeb::chooseSite(bool startup, const std::string& reason) {
    if (m_auxiliary || m_closing || m_selectingSite)
        return;
    m_selectingSite = true;
    publishSettings(false);
    show();
    Alert alert{
        .message = reason.empty() ? "选择连接站点" : "当前站点不可达，请重新选择",
        .informative =
            (reason.empty() ? "IPv6 网络可选 IPv6 站点，其他网络请选择普通站点。" : reason) +
            "\n切换站点将停止当前播放，并重新连接本地音频。",
        .buttons = {"连接", startup ? "退出" : "取消"},
    };
    if (startup)
        alert.buttons.push_back("离线使用");
    endSiteChoice(m_services.runAlert(alert), startup);
}

void DesktopWeb::endSiteChoice(int response, bool startup) {
    if (m_closing)
        return;
    if (response == 0) {
        probeSite(m_client->origin(), startup);
    } else if (response == 2) {
        m_localStartup = true;
        m_selectingSite = false;
        open("netease.html");
    } else {
        m_selectingSite = false;
        publishSettings(false);
        if (startup)
            m_client->quit();
    }
}

void DesktopWeb::probeSite(const std::string& site, bool startup) {
    if (m_closing || std::find(sites().begin(), sites().end(), site) == sites().end())
        return;
    m_selectingSite = false;
    publishSettings(false);
    if (startup && m_localStartup)
        return;
    m_client->selectSite(site);
}

void DesktopWeb::unavailable() {
    if (m_auxiliary || m_closing || m_selectingSite || m_promptedUnavailable)
        return;
    m_promptedUnavailable = true;
    setStatus("当前站点不可达");
    m_services.mainQueue.post(weakly([](DesktopWeb& self) {
        self.chooseSite(false, "无法打开当前站点，请重试或选择另一个站点。");
    }));
}

} // namespace mirn
