#include "MetricsText.h"

#include "KestranoVersion.h"

#include <charconv>
#include <string_view>

namespace kestrano {

namespace {

struct Metric
{
    const char *name;
    const char *type;
    const char *help;
    std::string value;
};

std::string count(std::uint64_t value)
{
    return std::to_string(value);
}

// To the millisecond, without an exponent, and with a point whatever the
// locale says.
std::string seconds(double value)
{
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return std::string(text, written.ptr);
}

// A sample's name without its labels.
std::string_view familyOf(std::string_view sample)
{
    return sample.substr(0, sample.find('{'));
}

void appendHeader(std::string &text, std::string_view family, const char *type, const char *help)
{
    ((text += "# HELP ") += family) += ' ';
    (text += help) += '\n';
    ((text += "# TYPE ") += family) += ' ';
    (text += type) += '\n';
}

// name may carry labels: name{label="value"}.
void append(std::string &text, const Metric &metric)
{
    appendHeader(text, familyOf(metric.name), metric.type, metric.help);
    (((text += metric.name) += ' ') += metric.value) += '\n';
}

// The counts as their table names them, each family once with all its
// samples (the refusals: one a reason), after the sum of all requests.
void appendCounts(std::string &text, const MasterCounts &done)
{
    append(text, {"kestrano_master_requests_total", "counter", "Requests read, valid or not.", count(done.requests())});
    for (std::size_t i = 0; i < CountKinds; ++i) {
        const CountName &name = nameOf(Count(i));
        if (!name.help)
            continue; // not shown, or a sample of a family written before
        appendHeader(text, familyOf(name.metric), name.type, name.help);
        for (std::size_t j = i; j < CountKinds; ++j) {
            const char *sample = nameOf(Count(j)).metric;
            if (sample && familyOf(sample) == familyOf(name.metric))
                (((text += sample) += ' ') += count(done.values[j])) += '\n';
        }
    }
}

// The list served and its loads.
void appendList(std::string &text, const MasterFigures &figures)
{
    const ListLoads &loads = figures.loads;
    const Metric metrics[] = {
        {"kestrano_master_servers", "gauge", "Servers in the list served.", count(figures.servers)},
        {"kestrano_master_reloads_total", "counter", "Reloads of the list that were taken.", count(loads.reloads)},
        {"kestrano_master_reload_failures_total", "counter", "Reloads that failed; the old list was served on.",
         count(loads.failedReloads)},
        {"kestrano_master_last_reload_successful", "gauge",
         "1 when the latest load of the list was taken, else 0; 0 until the first is.",
         count(loads.lastReloadTaken ? 1 : 0)},
        {"kestrano_master_last_reload_success_timestamp_seconds", "gauge",
         "When the list served was loaded, in seconds since 1970.", seconds(loads.loadedAt)},
        {"kestrano_master_last_reload_duration_seconds", "gauge", "How long loading the list served took.",
         seconds(loads.loadSeconds)},
    };
    for (const Metric &metric : metrics)
        append(text, metric);
}

// Which build this is, as exporters say it: a gauge of 1 whose label holds it.
void appendBuild(std::string &text)
{
    append(text, {"kestrano_master_build_info{version=\"" KESTRANO_VERSION "\"}", "gauge",
                  "The version of kestrano-master running; always 1.", "1"});
}

// The process, under the names Prometheus's own clients give these
// figures; each only when known.
void appendProcess(std::string &text, const ProcessFigures &process)
{
    if (process.startTime)
        append(text, {"process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
                      seconds(*process.startTime)});
    if (process.residentBytes)
        append(text, {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
                      count(*process.residentBytes)});
    if (process.openFiles)
        append(text, {"process_open_fds", "gauge", "Number of open file descriptors.", count(*process.openFiles)});
}

} // namespace

std::string metricsText(const MasterFigures &figures)
{
    std::string text;
    appendCounts(text, figures.counts);
    appendList(text, figures);
    appendBuild(text);
    appendProcess(text, figures.process);
    return text;
}

} // namespace kestrano
