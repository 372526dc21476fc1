/*
 * Applies one pulled SarnAction to the shared library document through typed dispatch, with a
 * context holding its JSON payload, the application id and the import label.
 */
#include "sarn/sync/import.h"

#include "sarn/actions/application.h"
#include "sarn/actions/shared_reducer.h"
#include "sarn/sync/transport.h"
#include "vorn_log/log.h"

namespace sarn {

bool import_synced_actions(vorn_ui::bound_dispatch::DispatchState& shared_dispatch, automerge::Document& document,
                           const SarnAction& action, std::int64_t acted_at) {
    const TypedSarnAction typed(action);
    const auto payload = typed.encode_json();
    // An action that fails to encode still goes through, with an empty payload.
    auto context = vorn_actions::ActionContext::describe(payload ? *payload : std::string(),
                                                         std::string(kApplicationId),
                                                         std::string(kDeviceSyncImportLabel));
    const auto now = static_cast<std::int64_t>(unix_now_seconds());
    // Only a past time is taken: acted_at 1000 with now 2000 gives 1000; 0, 2000 or 3000 leave the
    // time describe set.
    if (acted_at > 0 && acted_at < now) context.time = acted_at;
    auto applied = vorn_ui::bound_dispatch::dispatch_typed(shared_dispatch, document, "sarn.action", typed, &context);
    if (applied) return true;
    vorn_log::warn("sarn::app", "refused a pulled Sarn device-sync action",
                   {vorn_log::field("message", typed.debug_text()), vorn_log::field("error", applied.error().to_string())});
    return false;
}

}  // namespace sarn
