#pragma once
#include "foundation/json.h"
#include "models/profile_item.h"

#include <QString>
#include <string_view>

// What content parsing found: sing-box outbound objects and the dialect they came in.
struct ProfileRes
{
    OJson outbounds = OJson::array();
    ProfileType profileType = ProfileType::unknow;
};

// Turns a profile's text (sing-box JSON or Clash YAML) into sing-box outbounds.
// Throws APPException with the localised "Failed to parse subscription." when neither
// dialect yields a node. Synchronous; logs each failed attempt.
ProfileRes tryParseOutbound(const QString &content);
ProfileRes tryParseOutbound(std::string_view utf8);

// The same without the final check, so it can run off the main thread: the message is
// localised where the result arrives (requireOutbounds).
ProfileRes parseOutbounds(std::string_view utf8);
ProfileRes requireOutbounds(ProfileRes res);
QString failedToParseSubscriptionText();
