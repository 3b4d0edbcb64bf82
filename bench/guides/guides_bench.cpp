// The editor saves a long guide on every autosave: its body is read into the
// records and written back as the update's JSON value and as the page's
// answer. A guide of 300 blocks in 50 sections, every block kind in turn;
// ours decodes it into `Guide` and writes it again, the reference parses the
// same text into a general JSON tree and prints it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../side_by_side.hpp"
#include "guides/records.hpp"

namespace bench {

using namespace pq;

const char* const kBlocks[] = {
    R"({"t":"p","text":"A paragraph of prose with a **bold** part, long enough to look like a real one."})",
    R"({"t":"steps","items":["Go north to the camp","Talk to the guide","Take the lantern"]})",
    R"({"t":"tip","title":"Tip","text":"Save before every boss door.","items":["Herbs","Rope"]})",
    R"({"t":"table","head":["Boss","Weakness"],"rows":[["Warden","Fire"],["Hollow king","Light"]]})",
    R"({"t":"keys","title":"Controls","binds":[{"keys":["Shift","Space"],"action":"Dodge roll"}]})",
    R"({"t":"gallery","images":[{"src":"https://cdn.example/a.png","caption":"Camp"},{"src":"https://cdn.example/b.png"}],"caption":"G"})",
};

std::string long_guide() {
  std::string sections;
  int block = 0;
  for (int s = 0; s < 50; ++s) {
    if (s) sections += ',';
    sections +=
        R"({"id":"section-)" + std::to_string(s) + R"(","title":"Section )" + std::to_string(s) + R"(","blocks":[)";
    for (int b = 0; b < 6; ++b, ++block) {
      if (b) sections += ',';
      sections += kBlocks[block % 6];
    }
    sections += "]}";
  }
  return R"({"id":"g1","featured":true,"category":"Walkthrough","difficulty":"Hard","title":"The long one",)"
         R"("author":"A","avatar":null,"cover":"https://cdn.example/c.png","rating":4.7,"votes":120,"views":5400,)"
         R"("readTime":42,"updated":"today","writingVersion":"1.4","summary":"Everything.","sections":[)" +
         sections + R"(],"status":"draft","isMine":true,"authorIsDev":false,"saved":false,"helpful":null})";
}

void BM_GuideDecodeEncode(benchmark::State& state) {
  const std::string text = long_guide();
  if (!json::from_text<guides::Guide>(text).ok()) {
    state.SkipWithError("the guide does not decode");
    return;
  }
  side_by_side(
      state, 10,
      [&] {
        auto guide = json::from_text<guides::Guide>(text);
        benchmark::DoNotOptimize(json::to_text(*guide));
      },
      [&] { benchmark::DoNotOptimize(nlohmann::json::parse(text).dump()); });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 10 * static_cast<std::int64_t>(text.size()));
}
// Ten rounds; the ratio's minimum, median and maximum are reported.
BENCHMARK(BM_GuideDecodeEncode)
    ->UseManualTime()
    ->Repetitions(10)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
    ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); })
    ->ReportAggregatesOnly(true);

}  // namespace bench

BENCHMARK_MAIN();
