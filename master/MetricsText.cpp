#include "MetricsText.h"

namespace {

struct Metric
{
    const char *name;
    const char *type;
    const char *help;
    QByteArray value;
};

QByteArray count(quint64 value)
{
    return QByteArray::number(value);
}

QByteArray seconds(double value)
{
    return QByteArray::number(value, 'f', 3);
}

// labels: "{name=\"value\"}", or nothing.
void append(QByteArray &text, const Metric &metric, const char *labels = "")
{
    text += "# HELP " + QByteArray(metric.name) + ' ' + metric.help + '\n';
    text += "# TYPE " + QByteArray(metric.name) + ' ' + metric.type + '\n';
    text += metric.name + QByteArray(labels) + ' ' + metric.value + '\n';
}

// The refusals, one sample a reason: over the source network's budget, as
// the counter counted alone before, or over the ceiling on all replies.
void appendRefusals(QByteArray &text, const MasterCounts &done)
{
    const QByteArray name = "kestrano_master_refused_requests_total";
    text += "# HELP " + name + " Requests refused: over their source network's budget (reason=\"source\") or "
                               "over the ceiling on all replies, --max-send (reason=\"total\").\n";
    text += "# TYPE " + name + " counter\n";
    text += name + "{reason=\"source\"} " + count(done.overBudget) + '\n';
    text += name + "{reason=\"total\"} " + count(done.overCeiling) + '\n';
}

// What became of the requests.
void appendRequests(QByteArray &text, const MasterCounts &done)
{
    // Every request ends as exactly one of these.
    const quint64 requests =
        done.answered + done.failed + done.malformed + done.overBudget + done.overCeiling + done.early;
    const Metric metrics[] = {
        {"kestrano_master_requests_total", "counter", "Requests read, valid or not.", count(requests)},
        {"kestrano_master_answers_total", "counter", "Requests answered, one page each.", count(done.answered)},
        {"kestrano_master_last_pages_total", "counter", "Answers that reached the end of the list.",
         count(done.lastPages)},
        {"kestrano_master_servers_sent_total", "counter", "Servers listed in the answers.", count(done.serversSent)},
        {"kestrano_master_sent_bytes_total", "counter", "Bytes of the answers sent.", count(done.bytesSent)},
        {"kestrano_master_send_failures_total", "counter", "Answers the system would not send.", count(done.failed)},
        {"kestrano_master_malformed_requests_total", "counter", "Requests ignored as malformed.",
         count(done.malformed)},
        {"kestrano_master_rate_shared_requests_total", "counter",
         "Requests whose budget another network in its slot had drawn on.", count(done.shared)},
        {"kestrano_master_early_requests_total", "counter", "Requests left unanswered as the list had not loaded yet.",
         count(done.early)},
        {"kestrano_master_log_lines_dropped_total", "counter",
         "Log lines dropped, as the log was behind or would not take them.", count(done.logDropped)},
    };
    for (const Metric &metric : metrics)
        append(text, metric);
    appendRefusals(text, done);
}

// The list served and its loads.
void appendList(QByteArray &text, const MasterFigures &figures)
{
    const Metric metrics[] = {
        {"kestrano_master_servers", "gauge", "Servers in the list served.", count(figures.servers)},
        {"kestrano_master_reloads_total", "counter", "Reloads of the list that were taken.", count(figures.reloads)},
        {"kestrano_master_reload_failures_total", "counter", "Reloads that failed; the old list was served on.",
         count(figures.failedReloads)},
        {"kestrano_master_last_reload_successful", "gauge",
         "1 when the latest load of the list was taken, else 0; 0 until the first is.",
         count(figures.lastReloadTaken ? 1 : 0)},
        {"kestrano_master_last_reload_success_timestamp_seconds", "gauge",
         "When the list served was loaded, in seconds since 1970.", seconds(figures.loadedAt)},
        {"kestrano_master_last_reload_duration_seconds", "gauge", "How long loading the list served took.",
         seconds(figures.loadSeconds)},
    };
    for (const Metric &metric : metrics)
        append(text, metric);
}

// Which build this is, as exporters say it: a gauge of 1 whose label holds it.
void appendBuild(QByteArray &text)
{
    append(text, {"kestrano_master_build_info", "gauge", "The version of kestrano-master running; always 1.", "1"},
           "{version=\"" KESTRANO_VERSION "\"}");
}

// The process, under the names Prometheus's own clients give these figures.
void appendProcess(QByteArray &text, const ProcessFigures &process)
{
    if (!process.known)
        return;
    const Metric metrics[] = {
        {"process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.",
         seconds(process.startTime)},
        {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", count(process.residentBytes)},
        {"process_open_fds", "gauge", "Number of open file descriptors.", count(process.openFiles)},
    };
    for (const Metric &metric : metrics)
        append(text, metric);
}

} // namespace

QByteArray metricsText(const MasterFigures &figures)
{
    QByteArray text;
    appendRequests(text, figures.counts);
    appendList(text, figures);
    appendBuild(text);
    appendProcess(text, figures.process);
    return text;
}
