#include "page/invoke_call.h"

#include <nlohmann/json.hpp>

namespace clarn {

std::optional<InvokeCall> parse_invoke_call(std::string_view message_json) {
  nlohmann::json msg = nlohmann::json::parse(message_json, nullptr, false);
  if (!msg.is_object()) return std::nullopt;
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return std::nullopt;
  InvokeCall call{cmd->get<std::string>(), "{}"};
  auto args = msg.find("args");
  if (args != msg.end() && !args->is_null())
    call.args_json = args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return call;
}

std::string answer_envelope(const InvokeAnswer& answer) {
  if (answer.ok && nlohmann::json::accept(answer.body)) return "{\"ok\":true,\"value\":" + answer.body + "}";
  std::string text = answer.ok ? "the command answered with invalid JSON" : answer.body;
  nlohmann::json env = {{"ok", false}, {"error", text}};
  return env.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace clarn
