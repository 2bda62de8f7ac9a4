// The batch store on real folders: every listing, poll and claim reads all records anew, so each is
// measured against merely reading and parsing the same job.json files (counter ratio_vs_floor).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "batch_store/job.h"
#include "batch_store/queue.h"
#include "corpus.h"

namespace zentrel::bench {
namespace {

// One corpus per size, built on first use and kept for the whole run.
const Corpus& corpus(int batches) {
  static std::map<int, std::unique_ptr<Corpus>> corpora;
  auto& c = corpora[batches];
  if (!c) c = std::make_unique<Corpus>(CorpusOptions{.batches = batches});
  c->activate();
  return *c;
}

void BM_list_all_batches(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  std::size_t rows = 0;
  run_against_floor(
      state, [&] { rows = batch_store::list_all_batches(c.store()).size(); },
      [&] { benchmark::DoNotOptimize(read_and_parse(c.all_records())); });
  if (rows != c.all_records().size()) state.SkipWithError("list_all_batches missed entries");
  state.counters["batches"] = static_cast<double>(rows);
}

void BM_pending_accounts(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  std::size_t accounts = 0;
  run_against_floor(
      state, [&] { accounts = batch_store::pending_accounts(c.store()).size(); },
      [&] { benchmark::DoNotOptimize(read_and_parse(c.incoming_records())); });
  if (accounts == 0) state.SkipWithError("no pending accounts found");
  state.counters["incoming_batches"] = static_cast<double>(c.incoming_records().size());
}

// A claim of one account's oldest pending batch; the batch is put back to pending (untimed) after
// each claim, so every iteration claims the same batch out of the same queue.
void BM_claim_next_pending_for_account(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  std::optional<std::filesystem::path> entry;
  run_against_floor(
      state, [&] { entry = batch_store::claim_next_pending_for_account(c.store(), c.pending_account()); },
      [&] { benchmark::DoNotOptimize(read_and_parse(c.incoming_records())); },
      [&] {
        if (!entry) return state.SkipWithError("nothing claimed");
        auto job = batch_store::read_job(*entry, base::system_clock());
        job.status = batch_store::JobStatus::pending;
        batch_store::write_job(job, *entry);
      });
  state.counters["incoming_batches"] = static_cast<double>(c.incoming_records().size());
}

// One record of five videos: replaced atomically (temporary file, fsync, rename) and read back.
void BM_write_job(benchmark::State& state) {
  const Corpus& c = corpus(200);
  const auto entry = fs::path(c.incoming_records().front()).parent_path();
  const auto job = batch_store::read_job(entry, base::system_clock());
  for (auto _ : state) batch_store::write_job(job, entry);
  state.counters["record_bytes"] = static_cast<double>(batch_store::dump_job(job).size());
}

void BM_read_job(benchmark::State& state) {
  const Corpus& c = corpus(200);
  const auto entry = fs::path(c.incoming_records().front()).parent_path();
  for (auto _ : state) benchmark::DoNotOptimize(batch_store::read_job(entry, base::system_clock()));
}

// The record's text form alone, to tell the fsync of write_job from the serialising.
void BM_dump_job(benchmark::State& state) {
  const Corpus& c = corpus(200);
  const auto job = batch_store::read_job(fs::path(c.incoming_records().front()).parent_path(), base::system_clock());
  for (auto _ : state) benchmark::DoNotOptimize(batch_store::dump_job(job));
}

BENCHMARK(BM_list_all_batches)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pending_accounts)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_claim_next_pending_for_account)->Arg(200)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_job)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_read_job)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_dump_job)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zentrel::bench

ZENTREL_BENCHMARK_MAIN("zentrel-batch_store_bench.log")
