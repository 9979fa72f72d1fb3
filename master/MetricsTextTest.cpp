// The text a Prometheus server scrapes: each figure under its own name, with
// its HELP and TYPE lines, and its value as written.

#include "MetricsText.h"

#include "KestranoVersion.h"

#include <QTest>

using namespace kestrano;

// Lets a column of the test table hold a MasterFigures, as addColumn and QFETCH need; the macro
// has to stand outside any namespace.
Q_DECLARE_METATYPE(MasterFigures)

namespace {

// Every figure different, so that one written under another's name shows.
MasterFigures distinct()
{
    MasterFigures figures;
    const std::pair<Count, std::uint64_t> counts[] = {
        {Count::Answered, 1},  {Count::ServersSent, 2}, {Count::BytesSent, 3},    {Count::LastPages, 4},
        {Count::Failed, 5},    {Count::Malformed, 6},   {Count::OverBudget, 7},   {Count::Shared, 8},
        {Count::Early, 14},    {Count::OverCeiling, 15}, {Count::HeldBack, 19},   {Count::LogDropped, 18},
    };
    for (const auto &[count, value] : counts)
        figures.counts[count] = value;
    figures.servers = 9;
    figures.loads.reloads = 10;
    figures.loads.failedReloads = 11;
    figures.loads.loadedAt = 12;
    figures.loads.loadSeconds = 13;
    figures.loads.lastReloadTaken = true;
    // The start time is written as 15.000, so it cannot pass for the 15 of OverCeiling.
    figures.process = {15.0, 16, 17};
    return figures;
}

// Starts from a fresh distinct() on each call, so one row's change reaches no other row.
MasterFigures with(const std::function<void(MasterFigures &)> &change)
{
    MasterFigures figures = distinct();
    change(figures);
    return figures;
}

} // namespace

class MetricsTextTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs these two slots by name: it calls the one ending in _data first, then runs the
    // other once for each row. They have to be renamed together.
    void eachFigureStandsUnderItsName_data();
    void eachFigureStandsUnderItsName();
    void processFiguresNotKnownAreLeftOut();
    void refusalsStandUnderOneNameByReason();
};

void MetricsTextTest::eachFigureStandsUnderItsName_data()
{
    // Each row streams its values in the order of these columns, and QFETCH finds them by the same
    // names and types.
    QTest::addColumn<MasterFigures>("figures");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("value");
    const MasterFigures figures = distinct();
    // The metric's name doubles as the row's tag, so a failure names the metric. These rows share
    // one set of figures.
    const auto row = [&](const char *name, const char *type, const char *value) {
        QTest::newRow(name) << figures << QByteArray(name) << QByteArray(type) << QByteArray(value);
    };
    // 1 + 5 + 6 + 7 + 15 + 14 = 48. The 8 of Shared stays out: a request that found a shared
    // budget is counted by its outcome as well.
    row("kestrano_master_requests_total", "counter", "48"); // answered, failed, malformed, both refused, early
    row("kestrano_master_answers_total", "counter", "1");
    row("kestrano_master_servers_sent_total", "counter", "2");
    row("kestrano_master_sent_bytes_total", "counter", "3");
    row("kestrano_master_last_pages_total", "counter", "4");
    row("kestrano_master_send_failures_total", "counter", "5");
    row("kestrano_master_malformed_requests_total", "counter", "6");
    row("kestrano_master_rate_shared_requests_total", "counter", "8");
    row("kestrano_master_early_requests_total", "counter", "14");
    row("kestrano_master_log_lines_dropped_total", "counter", "18");
    row("kestrano_master_servers", "gauge", "9");
    row("kestrano_master_reloads_total", "counter", "10");
    row("kestrano_master_reload_failures_total", "counter", "11");
    row("kestrano_master_last_reload_success_timestamp_seconds", "gauge", "12.000");
    row("kestrano_master_last_reload_duration_seconds", "gauge", "13.000");
    row("kestrano_master_last_reload_successful", "gauge", "1");
    // The label is part of the name looked for; the test cuts it off again for the HELP and TYPE
    // lines.
    row("kestrano_master_build_info{version=\"" KESTRANO_VERSION "\"}", "gauge", "1");
    row("process_start_time_seconds", "gauge", "15.000");
    row("process_resident_memory_bytes", "gauge", "16");
    row("process_open_fds", "gauge", "17");
    // 2^53 + 1 is the first whole number a double cannot hold: passed through one, it would end in
    // 992.
    QTest::newRow("a count past a double's precision")
        << with([](MasterFigures &f) { f.counts[Count::BytesSent] = (quint64(1) << 53) + 1; })
        << QByteArray("kestrano_master_sent_bytes_total") << QByteArray("counter") << QByteArray("9007199254740993");
    // 2^64 - 1, which would come out as -1 if written as a signed number.
    QTest::newRow("the most a counter holds")
        << with([](MasterFigures &f) { f.counts[Count::Answered] = ~quint64(0); })
        << QByteArray("kestrano_master_answers_total") << QByteArray("counter") << QByteArray("18446744073709551615");
    // A quarter is exact in binary, so the expected .250 does not hang on how a double rounds.
    QTest::newRow("a time of day to the millisecond, without an exponent")
        << with([](MasterFigures &f) { f.loads.loadedAt = 1765848000.25; })
        << QByteArray("kestrano_master_last_reload_success_timestamp_seconds") << QByteArray("gauge")
        << QByteArray("1765848000.250");
    // Default figures rather than distinct(), where lastReloadTaken is already true.
    QTest::newRow("nothing loaded yet")
        << MasterFigures() << QByteArray("kestrano_master_last_reload_successful") << QByteArray("gauge")
        << QByteArray("0");
    QTest::newRow("the latest load failed")
        << with([](MasterFigures &f) { f.loads.lastReloadTaken = false; })
        << QByteArray("kestrano_master_last_reload_successful") << QByteArray("gauge") << QByteArray("0");
}

void MetricsTextTest::eachFigureStandsUnderItsName()
{
    QFETCH(MasterFigures, figures);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, value);
    const QByteArray text = QByteArray::fromStdString(metricsText(figures));
    QVERIFY(text.endsWith('\n'));
    const QList<QByteArray> lines = text.split('\n');
    // Compares whole lines, so neither a longer name nor a value with more digits passes for the
    // sample.
    const qsizetype at = lines.indexOf(name + ' ' + value);
    // Checks two things at once: the sample is there, since indexOf gives -1 if not, and two lines
    // come before it, so that at - 2 and at - 1 are in range. A failure prints the whole text.
    QVERIFY2(at >= 2, text.constData());
    const QByteArray family = name.split('{').first(); // the name without its labels
    // The space after the name tells kestrano_master_servers from
    // kestrano_master_servers_sent_total.
    QVERIFY(lines[at - 2].startsWith("# HELP " + family + ' '));
    QCOMPARE(lines[at - 1], "# TYPE " + family + ' ' + type);
    // Named once: a second sample of the same name would confuse a scraper.
    QCOMPARE(text.count('\n' + name + ' '), 1);
}

// A 0 would read as a process with no memory and no descriptors, or one
// started in 1970; each figure not known is left out on its own.
void MetricsTextTest::processFiguresNotKnownAreLeftOut()
{
    // This holds only while "process_" appears nowhere else in the text, HELP lines included.
    QVERIFY(!QByteArray::fromStdString(metricsText(with([](MasterFigures &f) { f.process = {}; }))).contains("process_"));
    const QByteArray text =
        QByteArray::fromStdString(metricsText(with([](MasterFigures &f) { f.process.startTime.reset(); })));
    // The bare name is searched for, so HELP or TYPE lines left behind without their sample fail
    // too.
    QVERIFY(!text.contains("process_start_time_seconds"));
    QVERIFY(text.contains("\nprocess_resident_memory_bytes 16\n"));
    QVERIFY(text.contains("\nprocess_open_fds 17\n"));
}

// The counter of refusals keeps its name, with a sample a reason under one
// HELP and TYPE: what a source's budget refused is where it always stood.
void MetricsTextTest::refusalsStandUnderOneNameByReason()
{
    const QList<QByteArray> lines = QByteArray::fromStdString(metricsText(distinct())).split('\n');
    const QByteArray name = "kestrano_master_refused_requests_total";
    // The 7 is OverBudget in distinct(), and the 15 below is OverCeiling.
    const qsizetype at = lines.indexOf(name + "{reason=\"source\"} 7");
    QVERIFY(at >= 2);
    QVERIFY(lines[at - 2].startsWith("# HELP " + name + ' '));
    QCOMPARE(lines[at - 1], "# TYPE " + name + " counter");
    // The second reason follows at once, with no HELP or TYPE line between the two samples.
    QCOMPARE(lines[at + 1], name + "{reason=\"total\"} 15");
    QCOMPARE(lines.count("# TYPE " + name + " counter"), 1);
}

// No application object is made: the tests only build and compare text, and need no event loop.
QTEST_APPLESS_MAIN(MetricsTextTest)
#include "MetricsTextTest.moc"
