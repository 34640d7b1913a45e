/*
 * Binds command names to handlers for documents, groups, invitations, notifications and activity.
 * A handler copies its arguments out of Args by key, passes them to one function of this namespace
 * and returns that function's Reply as it is; only open_notifications_view works on the running
 * application instead, through env. Nothing is checked or defaulted here, so rules about empty
 * ids, page sizes and the like belong to the functions called. The closing calls_service list
 * repeats the names of those commands that talk to the service.
 */
#include "collab/commands.h"

#include "collab/documents.h"
#include "collab/activity.h"
#include "collab/groups.h"
#include "collab/invitations.h"
#include "collab/notification_events.h"
#include "collab/setup_groups.h"
#include "shell/window.h"

namespace velorin::collab {

// The handlers capture nothing, so the table can hold them after this call has returned.
void register_collab_commands(shell::CommandTable& table) {
  table.add("get_notification_events", [](const Args& a, shell::CommandEnv&) -> Reply {
    collab::EventQuery query;
    // Options the caller leaves out stay unset in the query; get_notification_events fills them in
    // as page 1, 100 events, and both include flags false.
    query.api_base = a.opt_text("apiBase");
    query.group_id = a.opt_text("groupId");
    query.include_acknowledged = a.opt_flag("includeAcknowledged");
    query.include_dismissed = a.opt_flag("includeDismissed");
    query.page = a.opt_count("page");
    query.page_size = a.opt_count("pageSize");
    return collab::get_notification_events(query);
  });
  table.add("acknowledge_notification_event", [](const Args& a, shell::CommandEnv&) -> Reply {
    // The id is read as a plain value and the base address as an optional one, matching the
    // parameters of the function called, which weighs the address against the configuration.
    auto event_id = a.text("eventId");
    auto api_base = a.opt_text("apiBase");
    return collab::acknowledge_notification_event(event_id, api_base);
  });
  table.add("dismiss_notification_event", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto event_id = a.text("eventId");
    auto api_base = a.opt_text("apiBase");
    return collab::dismiss_notification_event(event_id, api_base);
  });
  table.add("share_notification_event", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto event_id = a.text("eventId");
    // A note that is left out still reaches the service, as a JSON null in the body.
    auto note = a.opt_text("note");
    auto api_base = a.opt_text("apiBase");
    return collab::share_notification_event(event_id, note, api_base);
  });
  table.add("open_notifications_view", [](const Args&, shell::CommandEnv& env) -> Reply {
    // The success value is dropped and null is answered in its place; only the error text travels
    // back.
    auto shown = show_notifications_view(env.app, "command");
    if (!shown) return fail(shown.error());
    return Json(nullptr);
  });
  table.add("get_document_meta", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto doc_id = a.text("docId");
    return collab::get_document_meta(doc_id);
  });
  table.add("get_document_feedback", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto doc_id = a.text("docId");
    return collab::get_document_feedback(doc_id);
  });
  table.add("set_document_publish", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto doc_id = a.text("docId");
    // Read with flag, not opt_flag: the caller names the wanted state outright, so this sets a
    // state and does not toggle one.
    auto is_published = a.flag("isPublished");
    return collab::set_document_publish(doc_id, is_published);
  });
  table.add("create_group_for_folder", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto name = a.text("name");
    // Without a parent, or with an empty one, the folder is looked for directly under the primary
    // root.
    auto parent = a.opt_text("parent");
    return collab::create_group_for_folder(name, parent);
  });
  table.add("map_folder_to_group", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto folder_path = a.text("folderPath");
    auto group_id = a.text("groupId");
    // The name is used only for the marker written into the folder; the binding in the state goes
    // by groupId.
    auto group_name = a.opt_text("groupName");
    return collab::map_folder_to_group(folder_path, group_id, group_name);
  });
  table.add("apply_pending_group_deletes",
            [](const Args&, shell::CommandEnv&) -> Reply { return collab::apply_pending_group_deletes(); });
  table.add("send_group_invites", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto group_id = a.text("groupId");
    // Entries may be blank, as send_group_invites trims and skips them; an empty list still leads
    // to its visibility update.
    auto emails = a.list("emails");
    return collab::send_group_invites(group_id, emails);
  });
  table.add("list_pending_group_invites",
            [](const Args&, shell::CommandEnv&) -> Reply { return collab::list_pending_group_invites(); });
  table.add("accept_group_invite", [](const Args& a, shell::CommandEnv&) -> Reply {
    // This is the invitation's own token, sent as a query field. The token that identifies the
    // user comes from the configuration.
    auto token = a.text("token");
    return collab::accept_group_invite(token);
  });
  table.add("get_activity", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto api_base = a.opt_text("apiBase");
    return collab::get_activity(api_base);
  });
  // The set-up dialog's group list and new groups.
  table.add("list_setup_groups", [](const Args& a, shell::CommandEnv&) -> Reply {
    collab::SetupGroupQuery query;
    query.own_only = a.opt_flag("ownOnly");
    query.query = a.opt_text("query");
    query.page = a.opt_count("page");
    query.page_size = a.opt_count("pageSize");
    query.category = a.opt_text("category");
    query.visibility = a.opt_text("visibility");
    query.sort = a.opt_text("sort");
    return collab::list_setup_groups(query);
  });
  table.add("create_group_for_setup", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto name = a.text("name");
    return collab::create_group_for_setup(name);
  });
  // The names are plain strings matched by spelling, so a renamed or new command has to be changed
  // here as well as in its add call. map_folder_to_group is absent because it works only on the
  // local folder and the saved state, and open_notifications_view because it only shows a view.
  table.calls_service({"get_notification_events", "acknowledge_notification_event", "dismiss_notification_event",
                       "share_notification_event", "get_document_meta", "get_document_feedback",
                       "set_document_publish", "create_group_for_folder", "apply_pending_group_deletes",
                       "send_group_invites", "list_pending_group_invites", "accept_group_invite", "get_activity",
                       "list_setup_groups", "create_group_for_setup"});
}

}  // namespace velorin::collab
