/*
 * Binds the four data export commands to their work: two requests to the account's export path, a
 * folder dialog and the download itself. The dialog's answer goes back to the page, which hands a
 * folder to the download as an argument. Of the four, only the download registers itself, in the
 * shared ExportRuns, for as long as it runs.
 */
#include "data_export/data_export_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/feature_context.hpp"
#include "api/request.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "data_export/download.hpp"
#include "data_export/records.hpp"
#include "folder_dialog/folder_dialog.hpp"
#include "folder_dialog/pickers.hpp"
#include "save_sync/engine.hpp"

namespace pq::data_export {

using namespace ipc;

namespace {

using Features = std::shared_ptr<api::FeatureContext>;

// One path for two commands: POST asks for an export, GET reads the current one.
constexpr std::string_view kExport = "/account/export";

// The answer is the export itself, not the envelope the read answers with.
rt::Task<api::ApiResult<DataExport>> request_export(Features f) {
  return api::authorized_post<DataExport>(f->session, std::string(kExport));
}

// Unwraps the envelope; none is a normal answer and means that there is no current export.
rt::Task<api::ApiResult<std::optional<DataExport>>> get_export(Features f) {
  PQ_CO_TRY(auto envelope, co_await api::authorized_get<DataExportEnvelope>(f->session, std::string(kExport)));
  co_return std::move(envelope.export_);
}

// The folder is neither checked nor kept here; the download checks it.
rt::Task<Result<std::optional<std::string>>> pick_folder(std::shared_ptr<folder_dialog::GamePickers> pickers) {
  auto dialogs = pickers->dialogs();
  // Having no dialogs to show answers none, just as a dialog closed without a choice does.
  if (!dialogs) co_return std::optional<std::string>();
  folder_dialog::PickRequest request;
  request.title = std::string(folder_dialog::kTitleDataExportFolder);
  auto chosen = co_await folder_dialog::pick_folder(*dialogs, std::move(request));
  if (!chosen) co_return std::optional<std::string>();
  co_return std::optional<std::string>(utf8_lossy(chosen->string()));
}

// The download runs as one of the managed runs, so that a user change
// stops it.
rt::Task<api::ApiResult<std::string>> download_export_command(std::shared_ptr<const save_sync::SaveEngine> engine,
                                                              Features f, std::shared_ptr<ExportRuns> runs,
                                                              std::string folder, bool include_saves) {
  // The download gets plain pointers to the engine and the event sink. The shared pointers held as
  // this coroutine's parameters keep both alive until it ends.
  ExportDownload d;
  d.engine = engine.get();
  d.events = &f->events;
  d.run = runs->start();
  auto done = co_await download_export(d, std::move(folder), include_saves);
  // Reached after success and failure alike, since download_export hands its errors back as a
  // result. After stop_all the run is already off the list and this removes nothing.
  runs->finish(d.run);
  co_return done;
}

}  // namespace

void register_data_export_commands(ipc::CommandTable& table) {
  const SharedState<api::FeatureContext> features{"features"};
  table.add_async("request_data_export", &request_export, features);
  table.add_async("get_data_export", &get_export, features);
  table.add_async("pick_data_export_folder", &pick_folder, SharedState<folder_dialog::GamePickers>{"pickers"});
  table.add_async("download_data_export", &download_export_command, SharedState<save_sync::SaveEngine>{"engine"},
                  features, SharedState<ExportRuns>{"export_runs"}, Arg<std::string>{"folder"},
                  Arg<bool>{"include_saves"});
}

}  // namespace pq::data_export
