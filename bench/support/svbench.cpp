#include "svbench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace svbench {
namespace {

std::vector<std::pair<std::string, std::string>>& comparisons() {
  static std::vector<std::pair<std::string, std::string>> list;
  return list;
}

std::string keyOf(const std::string& function, const std::string& args) {
  return args.empty() ? function : function + "/" + args;
}

// The repetitions of one benchmark instance.
struct Sample {
  std::string function, args;
  bool realTime = false;
  std::vector<double> secondsPerIteration, itemsPerSecond, bytesPerSecond;
  std::vector<double> ratio;  // a ratio the benchmark measures itself (its counter "ratio")
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string timeText(double seconds) {
  char text[32];
  if (seconds >= 1)
    std::snprintf(text, sizeof text, "%.3f s", seconds);
  else if (seconds >= 1e-3)
    std::snprintf(text, sizeof text, "%.3f ms", seconds * 1e3);
  else if (seconds >= 1e-6)
    std::snprintf(text, sizeof text, "%.3f us", seconds * 1e6);
  else
    std::snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
  return text;
}

std::string rateText(double perSecond, const char* unit) {
  char text[48];
  if (perSecond >= 1e9)
    std::snprintf(text, sizeof text, "%.2f G%s/s", perSecond / 1e9, unit);
  else if (perSecond >= 1e6)
    std::snprintf(text, sizeof text, "%.2f M%s/s", perSecond / 1e6, unit);
  else if (perSecond >= 1e3)
    std::snprintf(text, sizeof text, "%.2f k%s/s", perSecond / 1e3, unit);
  else
    std::snprintf(text, sizeof text, "%.2f %s/s", perSecond, unit);
  return text;
}

// The console report of the library, less the single repetitions where aggregates stand for
// them, followed by the medians, bests and ratios.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    const bool aggregated =
        std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.run_type == Run::RT_Aggregate; });
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        collect(r);
      if (!aggregated || r.run_type == Run::RT_Aggregate || r.error_occurred)
        shown.push_back(r);
    }
    if (!shown.empty())
      ConsoleReporter::ReportRuns(shown);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (m_order.empty())
      return;
    std::string out = "\nMedian and best of the repetitions (time per iteration; rate):\n";
    char line[512];
    for (const std::string& key : m_order) {
      const Sample& s = m_samples[key];
      const auto& t = s.secondsPerIteration;
      std::string rate;
      if (!s.itemsPerSecond.empty())
        rate = rateText(median(s.itemsPerSecond), "items") + " (" +
               rateText(*std::max_element(s.itemsPerSecond.begin(), s.itemsPerSecond.end()), "items") + ")";
      else if (!s.bytesPerSecond.empty())
        rate = rateText(median(s.bytesPerSecond), "B") + " (" +
               rateText(*std::max_element(s.bytesPerSecond.begin(), s.bytesPerSecond.end()), "B") + ")";
      if (!s.ratio.empty()) {
        std::snprintf(line, sizeof line, "  ratio %.3f (best %.3f)", median(s.ratio),
                      *std::max_element(s.ratio.begin(), s.ratio.end()));
        rate += line;
      }
      std::snprintf(line, sizeof line, "  %-56s %zu x  median %12s  best %12s  %s\n", key.c_str(), t.size(),
                    timeText(median(t)).c_str(), timeText(*std::min_element(t.begin(), t.end())).c_str(), rate.c_str());
      out += line;
    }
    std::string ratios;
    for (const auto& [ours, reference] : comparisons())
      for (const std::string& key : m_order) {
        const Sample& s = m_samples[key];
        if (s.function != ours)
          continue;
        auto ref = m_samples.find(keyOf(reference, s.args));
        if (ref == m_samples.end())
          ref = m_samples.find(reference);
        if (ref == m_samples.end())
          continue;
        const auto [ourMedian, ourBest] = speeds(s, ref->second);
        const auto [refMedian, refBest] = speeds(ref->second, s);
        std::snprintf(line, sizeof line, "  %-44s / %-44s %6.3f (best %6.3f)\n", key.c_str(), ref->first.c_str(),
                      ourMedian / refMedian, ourBest / refBest);
        ratios += line;
      }
    if (!ratios.empty())
      out += "\nSpeed ratio ours / reference, medians (best):\n" + ratios;
    GetOutputStream() << out << std::flush;
  }

 private:
  void collect(const Run& r) {
    const std::string key = keyOf(r.run_name.function_name, r.run_name.args);
    auto [it, fresh] = m_samples.try_emplace(key);
    Sample& s = it->second;
    if (fresh) {
      m_order.push_back(key);
      s.function = r.run_name.function_name;
      s.args = r.run_name.args;
      s.realTime = !r.run_name.time_type.empty();
    }
    const double seconds = s.realTime ? r.real_accumulated_time : r.cpu_accumulated_time;
    s.secondsPerIteration.push_back(r.iterations ? seconds / double(r.iterations) : seconds);
    if (auto c = r.counters.find("items_per_second"); c != r.counters.end())
      s.itemsPerSecond.push_back(c->second.value);
    if (auto c = r.counters.find("bytes_per_second"); c != r.counters.end())
      s.bytesPerSecond.push_back(c->second.value);
    if (auto c = r.counters.find("ratio"); c != r.counters.end())
      s.ratio.push_back(c->second.value);
  }

  // The median and best speed of `s`, in the unit both `s` and `other` count.
  static std::pair<double, double> speeds(const Sample& s, const Sample& other) {
    const std::vector<double>* v = nullptr;
    std::vector<double> perIteration;
    if (!s.itemsPerSecond.empty() && !other.itemsPerSecond.empty())
      v = &s.itemsPerSecond;
    else if (!s.bytesPerSecond.empty() && !other.bytesPerSecond.empty())
      v = &s.bytesPerSecond;
    else {
      for (double t : s.secondsPerIteration)
        perIteration.push_back(t > 0 ? 1 / t : 0);
      v = &perIteration;
    }
    return {median(*v), *std::max_element(v->begin(), v->end())};
  }

  std::map<std::string, Sample> m_samples;
  std::vector<std::string> m_order;
};

}  // namespace

void compare(std::string ours, std::string reference) {
  comparisons().emplace_back(std::move(ours), std::move(reference));
}

int runMain(int argc, char** argv) {
  // The defaults come first, so that the command line overrides them.
  std::vector<char*> args{argv[0]};
  static char repetitions[] = "--benchmark_repetitions=5";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(repetitions);
  args.push_back(interleave);
  for (int i = 1; i < argc; ++i)
    args.push_back(argv[i]);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data()))
    return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

int runPlain(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace svbench
