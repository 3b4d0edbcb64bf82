#pragma once
// The fifteen emulator and ROM folder commands, and what the program reaches
// the emulator code through.
#include <memory>

#include "api/session_access.hpp"
#include "emulators/emulators.hpp"
#include "framework/app.hpp"
#include "ipc/dispatcher.hpp"
#include "launchers/scan.hpp"
#include "runtime/runtime.hpp"

namespace pq::emulators {

void register_emulator_commands(ipc::CommandTable& table);

// The emulator files and search places of the running program; the files
// open nothing without the store plug-in or the managed EmulatorState.
EmulatorHost host_of(fw::App& app);

// The library scan's emulator steps: with `refresh`, the backend's save
// profiles for Windows are fetched and stored (a failure is logged and the
// scan goes on); then the scan context is built and handed over as the
// launchers' context of the source "emulator".
rt::Task<launchers::EmulatorScanContext> prepare_emulator_scan(fw::App& app, api::SessionAccess& session, bool refresh);

}  // namespace pq::emulators
