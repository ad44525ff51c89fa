#pragma once

#include <kainjow/mustache.hpp>

#include <string>

namespace presentia::server::console {

using Data = kainjow::mustache::data;
using List = kainjow::mustache::list;
using Object = kainjow::mustache::object;

// The page `name` inside the console's layout. Every value is HTML-escaped: the templates only
// ever use {{x}}, never the unescaped forms.
std::string renderPage(const std::string &name, const Data &data);

// The two static files the pages load (no inline script or style, so the policy can forbid both).
extern const char *const kStyleSheet;
extern const char *const kTodayScript;

} // namespace presentia::server::console
