/*
 * Reads three link addresses from one ini section, each with a default fixed at build time.
 */
#include "app/LauncherLinks.h"

#include "platform/Profile.h"

#ifndef VQ_LINK_COMMUNITY
// The build may define this macro itself to replace the default.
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
    // Holds at most 1023 characters and the terminating zero.
    char buffer[1024] = {};
    ReadProfileString("link", key, defaultValue, buffer, sizeof buffer, iniPath);
    return buffer;
}

} // namespace

LauncherLinks ReadLauncherLinks(const char* iniPath) {
    LauncherLinks links;
    links.community = ReadLink("community", VQ_LINK_COMMUNITY, iniPath);
    links.forum = ReadLink("forum", VQ_LINK_FORUM, iniPath);
    links.video = ReadLink("video", VQ_LINK_VIDEO, iniPath);
    return links;
}
