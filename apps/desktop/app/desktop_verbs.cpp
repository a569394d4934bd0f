/*
 * Turns control requests into calls on the desktop targets and their results into JSON text. Each
 * handler copies its pointer or function out of the targets when it is registered, so a pointer
 * that is null then stays null for that verb. The pointed-to objects must outlive the handlers.
 */
#include "app/desktop_verbs.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "desktop/tray.h"
#include "platform/hotkeys.h"
#include "shell/host.h"
#include "text/strict_json.h"

namespace quibra {

namespace {

using json = nlohmann::json;

// The member `id` of a verb's JSON object.
std::optional<std::string> id_of(const std::string& body) {
  auto args = parse_json_within_limit(body.empty() ? std::string_view("{}") : std::string_view(body));
  // The order matters: indexing a non-object with a key throws, and indexing a missing key would
  // insert null. An empty body reads as {} and so ends here without an id.
  if (!args || !args->is_object() || !args->contains("id") || !(*args)["id"].is_string()) return std::nullopt;
  return (*args)["id"].get<std::string>();
}

json tray_json(const TrayView& view) {
  json menu = json::array();
  for (const TrayItem& item : view.menu) {
    if (item.separator) {
      menu.push_back({{"separator", true}});
      continue;
    }
    json entry = {{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}};
    // Present only on checkable items, so a missing "checked" differs from false.
    if (item.checkable) entry["checked"] = item.checked;
    menu.push_back(std::move(entry));
  }
  // Indexed by the icon's numeric value, 0 giving "normal" and 3 "attention"; an enumerator added
  // or reordered must be matched here.
  constexpr const char* kIcons[] = {"normal", "ringing", "quiet", "attention"};
  return {{"tooltip", view.tooltip}, {"icon", kIcons[static_cast<int>(view.icon)]}, {"dark", view.dark},
          {"menu", std::move(menu)}};
}

}  // namespace

void register_desktop_verbs(Host& host, DesktopTargets t) {
  host.add_control("tray", [tray = t.tray](const std::string&) -> Answer {
    if (!tray) return std::unexpected(std::string("托盘还没建好"));
    return tray_json(tray->view()).dump();
  });
  host.add_control("tray_menu", [menu = t.tray_menu](const std::string& body) -> Answer {
    auto id = id_of(body);
    if (!id) return std::unexpected(std::string("tray_menu 要一个 id"));
    // The callback returns nothing, so the answer is "null" whatever the id led to.
    menu(*id);
    return "null";
  });
  host.add_control("tray_click", [click = t.tray_click](const std::string&) -> Answer {
    click();
    return "null";
  });
  host.add_control("hotkeys", [model = t.hotkeys](const std::string&) -> Answer {
    if (!model) return std::unexpected(std::string("快捷键在真实桌面上登记"));
    return json(model->held()).dump();
  });
  host.add_control("hotkey", [model = t.hotkeys](const std::string& body) -> Answer {
    auto id = id_of(body);
    if (!model || !id) return std::unexpected(std::string("hotkey 要一个 id，且快捷键只在内存里登记"));
    return json(model->press(*id)).dump();
  });
  // Calls the counter at each request, so the answer is the current count.
  host.add_control("pasted", [pastes = t.pastes](const std::string&) -> Answer { return json(pastes()).dump(); });
}

}  // namespace quibra
