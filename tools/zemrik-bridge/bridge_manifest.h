// The host manifest that tells a browser how to start us and which extension may.
#pragma once

#include <string>

inline constexpr char kZmrBridgeHostName[] = "com.zemrik.bridge";
// Our extension: its Chromium ID (fixed by the key in extension/manifest.json) and Firefox ID.
inline constexpr char kZmrChromiumExtension[] =
    "chrome-extension://gcidlpigjbppnlbpdkmfacnglchbklje/";
inline constexpr char kZmrFirefoxExtension[] = "bridge@zemrik.org";

// The manifest's JSON text for hostPath (absolute), in the Firefox form (allowed_extensions) or
// the Chromium form (allowed_origins).
std::string ZmrBridgeManifest(const std::string& hostPath, bool firefox);
// The "path" of a manifest's text, or "unreadable".
std::string ZmrBridgeManifestHost(const std::string& text);
