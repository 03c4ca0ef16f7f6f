/*
 * Builds the JSON manifest a browser reads and takes the program path back out of one;
 * ordered_json keeps the keys in the order they are set.
 */
#include "tools/zemrik-bridge/bridge_manifest.h"

#include <nlohmann/json.hpp>

std::string ZmrBridgeManifest(const std::string& hostPath, bool firefox) {
  nlohmann::ordered_json manifest;
  manifest["name"] = kZmrBridgeHostName;
  manifest["description"] = "zemrik signing control for web pages";
  manifest["path"] = hostPath;
  manifest["type"] = "stdio";
  if (firefox) {
    manifest["allowed_extensions"] = {kZmrFirefoxExtension};
  } else {
    manifest["allowed_origins"] = {kZmrChromiumExtension};
  }
  return manifest.dump(2);
}

std::string ZmrBridgeManifestHost(const std::string& text) {
  // With exceptions off, malformed or empty text parses to a discarded value, which is not an
  // object and so gives "unreadable".
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("path") || !manifest["path"].is_string()) {
    return "unreadable";
  }
  return manifest["path"].get<std::string>();
}
