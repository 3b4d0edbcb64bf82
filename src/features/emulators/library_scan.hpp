#pragma once
// What the program reaches the emulator code through: the emulator files and
// search places of the running program, and the library scan's emulator
// steps.
#include <memory>

#include "api/session_access.hpp"
#include "emulators/emulators.hpp"
#include "launchers/scan.hpp"
#include "runtime/runtime.hpp"
#include "save_sync/detection/templates.hpp"

namespace pq::emulators {

// The emulator files (through the store plug-in the state is made with and
// its file locks; none without the plug-in) and this machine's search places.
EmulatorHost host_of(std::shared_ptr<EmulatorState> state);

// The library scan's emulator steps: with `refresh`, the backend's save
// profiles for Windows are fetched and stored (a failure is logged and the
// scan goes on); then the scan context is built and handed over as the
// launchers' context of the source "emulator".
rt::Task<launchers::EmulatorScanContext> prepare_emulator_scan(EmulatorHost host, save_sync::SteamRoots steam,
                                                               api::SessionAccess& session, bool refresh);

}  // namespace pq::emulators
