#pragma once
// The event of the personal data export's download: its progress.
#include <cstdint>
#include <string>

#include "events/event.hpp"
#include "json/codec.hpp"

namespace pq::data_export {

// The payload of "data-export-progress": what the download is doing, as a
// sentence for the user, and `done` units of the step's `total`.
struct DataExportProgress {
  std::string step;
  std::uint32_t done = 0;
  std::uint32_t total = 0;
  bool operator==(const DataExportProgress&) const = default;
};

constexpr auto json_describe(json::Of<DataExportProgress>) {
  using R = DataExportProgress;
  return json::record<R>("DataExportProgress", json::required("step", &R::step), json::required("done", &R::done),
                         json::required("total", &R::total));
}

inline constexpr events::Event<DataExportProgress> kDataExportProgress{"data-export-progress"};
inline constexpr events::EventList kDataExportEvents{kDataExportProgress};

}  // namespace pq::data_export

PQ_JSON_DECLARE_CODEC(pq::data_export::DataExportProgress);
