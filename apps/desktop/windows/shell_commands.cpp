/*
 * Runs one named page operation on the window a label names, and answers with JSON text or an
 * error message. The name picks an entry from a fixed table, the request body is parsed to JSON,
 * and the entry gets the registry, the label and that JSON. An entry checks the arguments it needs
 * and in most cases calls the registry, whose result two small helpers turn into the answer. The
 * only state kept here is the table, which does not change once built; window state stays in the
 * registry.
 */
#include "windows/shell_commands.h"

#include <fmt/format.h>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "config/config_data.h"
#include "text/strict_json.h"
#include "windows/windows.h"

namespace quibra {

namespace {

using json = nlohmann::json;
using Op = std::function<Answer(WindowRegistry&, std::string_view, const json&)>;

// For operations with nothing to report: success becomes the JSON text null, so the page still
// gets a parseable body, and a failure passes on the registry's message unchanged.
Answer done(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return "null";
}

// For operations that report a value: the result is written as JSON text, so a bool true answers
// true without quotes. T must be a type the JSON library can convert.
template <typename T>
Answer value(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return json(*r).dump();
}

// Gives a copy of one argument. The contains check must come first, because operator[] on a const
// JSON object is undefined for a missing key. A key present with the value null counts as found,
// so callers still have to test the type.
std::expected<json, std::string> field(const json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return std::unexpected(fmt::format("缺少参数 {}", key));
  return body[key];
}

// Shared by listen (on = true) and unlisten (on = false). Only window:close-requested changes
// anything in the registry; for another event name the call just confirms that the window exists
// and answers null.
Answer listening(WindowRegistry& w, std::string_view label, const json& body, bool on) {
  auto event = field(body, "event");
  if (!event || !event->is_string()) return std::unexpected("要说明听哪个事件");
  if (event->get<std::string>() != "window:close-requested") {
    if (!w.find(label)) return std::unexpected(fmt::format("窗口 {} 不在了", label));
    return "null";
  }
  // true: the desktop closed the window while its page was gone, and the page is to act on that close now.
  return value(w.hold_close(label, on));
}

// Built on the first call and only read afterwards; C++ makes that first construction safe when
// threads race for it. The transparent std::less<> lets find take a string_view without making a
// std::string for each request.
const std::map<std::string, Op, std::less<>>& operations() {
  static const std::map<std::string, Op, std::less<>> ops = {
      {"window.show", [](WindowRegistry& w, std::string_view l, const json&) { return done(w.show(l)); }},
      {"window.hide", [](WindowRegistry& w, std::string_view l, const json&) { return done(w.hide(l)); }},
      {"window.close", [](WindowRegistry& w, std::string_view l, const json&) { return done(w.close(l)); }},
      {"window.destroy", [](WindowRegistry& w, std::string_view l, const json&) { return done(w.destroy(l)); }},
      {"window.set_focus", [](WindowRegistry& w, std::string_view l, const json&) { return done(w.set_focus(l)); }},
      {"window.minimize", [](WindowRegistry& w, std::string_view l, const json&) { return done(w.minimize(l)); }},
      {"window.unminimize",
       [](WindowRegistry& w, std::string_view l, const json&) { return done(w.unminimize(l)); }},
      {"window.toggle_maximize",
       [](WindowRegistry& w, std::string_view l, const json&) { return done(w.toggle_maximize(l)); }},
      // The page marks its drag areas; a drag is the window system's business once it starts.
      {"window.start_dragging",
       [](WindowRegistry& w, std::string_view l, const json&) -> Answer {
         // There is no error text to pass on here, so a refusal is answered as the window being
         // gone.
         if (!w.start_dragging(l)) return std::unexpected(fmt::format("窗口 {} 不在了", l));
         return "null";
       }},
      {"window.center", [](WindowRegistry& w, std::string_view l, const json&) { return done(w.center(l)); }},
      {"window.set_size",
       [](WindowRegistry& w, std::string_view l, const json& b) -> Answer {
         auto width = field(b, "width"), height = field(b, "height");
         // The presence tests stand before the type tests because an expected without a value must
         // not be dereferenced. A body of {"width": 400} stops at the missing height, and
         // {"width": "400", "height": 300} stops because a string is not converted.
         if (!width || !height || !width->is_number() || !height->is_number())
           return std::unexpected("窗口大小要给出 width 和 height 两个数");
         return done(w.set_size(l, LogicalSize{width->get<double>(), height->get<double>()}));
       }},
      {"window.set_title",
       [](WindowRegistry& w, std::string_view l, const json& b) -> Answer {
         auto title = field(b, "title");
         // The type is tested before get, which would otherwise throw and answer with the JSON
         // library's own wording.
         if (!title || !title->is_string()) return std::unexpected("窗口标题要是文字");
         return done(w.set_title(l, title->get<std::string>()));
       }},
      {"window.set_fullscreen",
       [](WindowRegistry& w, std::string_view l, const json& b) -> Answer {
         auto on = field(b, "fullscreen");
         // Only a JSON boolean passes; 1 or "true" is refused.
         if (!on || !on->is_boolean()) return std::unexpected("fullscreen 要是 true 或 false");
         return done(w.set_fullscreen(l, on->get<bool>()));
       }},
      {"window.is_fullscreen",
       [](WindowRegistry& w, std::string_view l, const json&) { return value(w.is_fullscreen(l)); }},
      {"window.is_maximized",
       [](WindowRegistry& w, std::string_view l, const json&) { return value(w.is_maximized(l)); }},
      {"window.is_minimized",
       [](WindowRegistry& w, std::string_view l, const json&) { return value(w.is_minimized(l)); }},
      {"window.is_visible", [](WindowRegistry& w, std::string_view l, const json&) { return value(w.is_visible(l)); }},
      {"window.is_focused",
       [](WindowRegistry& w, std::string_view l, const json&) -> Answer {
         // Focus is read from the window's record rather than asked by a call of its own, so a
         // missing window needs its message written here.
         auto info = w.find(l);
         if (!info) return std::unexpected(fmt::format("窗口 {} 不在了", l));
         return json(info->focused).dump();
       }},
      {"window.inner_size",
       [](WindowRegistry& w, std::string_view l, const json&) -> Answer {
         auto size = w.inner_size(l);
         if (!size) return std::unexpected(size.error());
         return json{{"width", size->width}, {"height", size->height}}.dump();
       }},
      {"window.outer_size",
       [](WindowRegistry& w, std::string_view l, const json&) -> Answer {
         auto size = w.inner_size(l);  // no decorations: the outer size is the inner size
         if (!size) return std::unexpected(size.error());
         return json{{"width", size->width}, {"height", size->height}}.dump();
       }},
      {"window.scale_factor",
       [](WindowRegistry& w, std::string_view l, const json&) { return value(w.scale_factor(l)); }},
      // Events reach a page over its event stream; what the host needs to know of a page's listening is whether it
      // takes its window's close requests itself.
      {"event.listen", [](WindowRegistry& w, std::string_view l, const json& b) { return listening(w, l, b, true); }},
      {"event.unlisten",
       [](WindowRegistry& w, std::string_view l, const json& b) { return listening(w, l, b, false); }},
      {"window.label", [](WindowRegistry&, std::string_view l, const json&) -> Answer { return json(l).dump(); }},
      {"webview.set_zoom",
       [](WindowRegistry& w, std::string_view l, const json& b) -> Answer {
         auto factor = field(b, "factor");
         // The order matters: get<double> on a value that is not a number throws, so is_number has
         // to come before the comparison. Zero and negative factors are refused, while 0.5 or 2
         // goes on to the registry.
         if (!factor || !factor->is_number() || factor->get<double>() <= 0)
           return std::unexpected("缩放比例要是一个正数");
         return done(w.set_zoom(l, factor->get<double>()));
       }},
      {"app.version",
       [](WindowRegistry&, std::string_view, const json&) -> Answer { return json(identity().version).dump(); }},
      {"app.name",
       [](WindowRegistry&, std::string_view, const json&) -> Answer { return json(identity().product_name).dump(); }},
      {"app.identifier",
       [](WindowRegistry&, std::string_view, const json&) -> Answer { return json(identity().identifier).dump(); }},
  };
  return ops;
}

}  // namespace

// Every failure handled here comes back as the error side of the answer: an unknown name, an
// unreadable body, refused arguments, a registry error or a standard exception thrown by an entry.
Answer run_shell_command(WindowRegistry& windows, std::string_view label, std::string_view name,
                         const std::string& body) {
  // Looked up before the body is parsed, so an unknown name gets the not-found answer even when
  // its body is broken.
  auto it = operations().find(name);
  if (it == operations().end()) return std::unexpected(fmt::format("Command {} not found", name));
  // An empty body stands for an object without arguments, so window.show can be called with no
  // body at all, while window.set_title then fails with its own message about the title.
  auto args = body.empty() ? std::expected<json, std::string>(json::object()) : parse_json_within_limit(body);
  if (!args) return std::unexpected("请求内容不是有效的 JSON");
  try {
    return it->second(windows, label, *args);
  } catch (const std::exception& e) {  // a number out of int range in set_size
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace quibra
