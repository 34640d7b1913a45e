#include "workspace/commands.h"

#include <stdexcept>

#include "platform/opener.h"
#include "shell/config.h"
#include "workspace/entries.h"
#include "workspace/files.h"
#include "workspace/filters.h"
#include "workspace/import.h"
#include "workspace/trash.h"

namespace velorin::workspace {
namespace {

// The settings the roots come from. With config.json unreadable the roots
// are unknown: nothing is listed, made or written in the defaults' root, and
// the command answers why (the dispatcher turns the throw into its text).
shell::DesktopConfig readable_settings() {
  auto cfg = shell::load_readable_config();
  if (!cfg) throw std::runtime_error(cfg.error());
  return std::move(*cfg);
}

}  // namespace

void register_workspace_commands(shell::CommandTable& table) {
  register_workspace_commands(table, platform::desktop_opener());
}

void register_workspace_commands(shell::CommandTable& table, platform::Opener& opener) {
  table.add("list_dir", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto path = a.opt_text("path");
    auto root_path = a.opt_text("rootPath");
    auto collation = a.opt_text("collation");
    return list_dir(roots_of(readable_settings()), path, root_path, collation);
  });
  table.add("read_file", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto rel_path = a.text("relPath");
    auto max_bytes = a.opt_size("maxBytes").value_or(kDefaultPreviewBytes);
    return read_file(roots_of(readable_settings()), rel_path, max_bytes);
  });
  // The same reading for a page that takes the preview's bulk as bytes:
  // the answer less `text` or `data_base64`.
  table.add_bytes("read_file", [](const Args& a, shell::CommandEnv&) -> shell::BytesReply {
    auto rel_path = a.text("relPath");
    auto max_bytes = a.opt_size("maxBytes").value_or(kDefaultPreviewBytes);
    auto read = read_file_bytes(roots_of(shell::load_config()), rel_path, max_bytes);
    if (!read) return std::unexpected(read.error());
    Json answer{{"kind", read->kind}, {"mime", read->mime}, {"name", read->name}};
    if (read->kind == "text") answer["truncated"] = read->truncated;
    shell::BytesAnswer out{std::move(answer), nullptr, read->kind == "text" ? "text/plain; charset=utf-8" : read->mime};
    // A file no preview shows is not handed over.
    if (read->kind != "binary") out.bytes = std::make_shared<const std::string>(std::move(read->bytes));
    return out;
  });
  table.add("write_file", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto rel_path = a.text("relPath");
    auto data = a.text("dataBase64");
    // Optional: the page's new notes and saved copies must not replace a file.
    auto create_new = a.opt_flag("createNew").value_or(false);
    return write_file(roots_of(readable_settings()), rel_path, data, create_new);
  });
  table.add("create_folder", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto name = a.text("name");
    auto parent = a.opt_text("parent");
    // Optional: an import's destination must be a folder of its own.
    auto create_new = a.opt_flag("createNew").value_or(false);
    return create_folder(roots_of(readable_settings()), name, parent, create_new);
  });
  table.add("open_path", [&opener](const Args& a, shell::CommandEnv&) -> Reply {
    auto rel_path = a.text("relPath");
    return open_path(roots_of(readable_settings()), rel_path, opener);
  });
  // The lists never change while the program runs: written out once.
  table.add("get_file_filters", [](const Args&, shell::CommandEnv&) -> Reply {
    static const Json written = shell::prewritten_json(get_file_filters().dump());
    return written;
  });
  table.add("rename_entry", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto rel_path = a.text("relPath");
    auto new_name = a.text("newName");
    return rename_entry(readable_settings(), rel_path, new_name);
  });
  table.add("move_entry", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto rel_src = a.text("relSrc");
    auto rel_dst_dir = a.text("relDstDir");
    return move_entry(readable_settings(), rel_src, rel_dst_dir);
  });
  table.add("delete_entry", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto rel_path = a.text("relPath");
    return delete_entry(readable_settings(), rel_path);
  });
  table.add("import_folder", [](const Args& a, shell::CommandEnv&) -> Reply {
    auto source_path = a.text("sourcePath");
    auto dest_folder = a.text("destFolder");
    auto include_subfolders = a.opt_flag("includeSubfolders");
    return import_folder(readable_settings(), source_path, dest_folder, include_subfolders);
  });
  table.add("list_pending_remote_deletes",
            [](const Args&, shell::CommandEnv&) -> Reply { return list_pending("pending_remote_deletes"); });
  table.add("list_pending_group_deletes",
            [](const Args&, shell::CommandEnv&) -> Reply { return list_pending("pending_group_deletes"); });
  table.add("apply_pending_remote_deletes",
            [](const Args&, shell::CommandEnv&) -> Reply { return apply_pending_remote_deletes(readable_settings()); });
  // A group folder's deletion is sent to the service.
  table.calls_service({"delete_entry"});
  table.answers_at_once({"get_file_filters"});
}

}  // namespace velorin::workspace
