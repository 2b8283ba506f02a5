#include "app/LauncherLinks.h"

#include "platform/Profile.h"
#include "platform/Shell.h"
#include "util/Log.h"

#ifndef VQ_LINK_COMMUNITY
#define VQ_LINK_COMMUNITY "https://community.example.com/quorventide"
#endif
#ifndef VQ_LINK_FORUM
#define VQ_LINK_FORUM "https://forum.example.com/quorventide"
#endif
#ifndef VQ_LINK_VIDEO
#define VQ_LINK_VIDEO "https://video.example.com/quorventide"
#endif

namespace {

std::string ReadLink(const char* key, const char* defaultValue, const char* iniPath) {
    char buffer[1024] = {};
    ReadProfileString("link", key, defaultValue, buffer, sizeof buffer, iniPath);
    return buffer;
}

// For the log: one line, whatever the file held.
std::string Printable(const std::string& text) {
    std::string out = text.substr(0, 300);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

} // namespace

LauncherLinks ReadLauncherLinks(const char* iniPath) {
    LauncherLinks links;
    links.community = ReadLink("community", VQ_LINK_COMMUNITY, iniPath);
    links.forum = ReadLink("forum", VQ_LINK_FORUM, iniPath);
    links.video = ReadLink("video", VQ_LINK_VIDEO, iniPath);
    return links;
}

bool OpenLauncherLink(const std::string& url, const std::function<bool(const std::string&)>& opener) {
    if (!IsWebAddress(url)) {
        VQ_LOG("refused to open the link %s", Printable(url).c_str());
        return false;
    }
    bool opened = opener ? opener(url) : OpenUrlInBrowser(url);
    if (!opened) {
        VQ_LOG("cannot open the link %s", Printable(url).c_str());
    }
    return opened;
}
