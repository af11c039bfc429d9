// The plugins and optional features of the rule language that this engine implements.
#pragma once

#include <string_view>

namespace spamengine {

// Whether `ifplugin NAME` and `plugin(NAME)` hold: NAME in full (Mail::...::Plugin::HeaderEval) or short.
bool pluginImplemented(std::string_view name);
// Whether the plugin (which we do not implement) tests what network services say of a mail.
bool isNetworkPlugin(std::string_view name);
// Whether `can(NAME)` holds for a feature or method name of the rule language.
bool featureAvailable(std::string_view name);

} // namespace spamengine
