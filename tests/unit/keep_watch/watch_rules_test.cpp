// The alert rules on a terminal's state, and the book that raises each alert once.
#include "keep_watch/watch_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velkora::watch {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fixed instant, so every time here is an exact offset from one value.
const TimePoint start = TimePoint(std::chrono::seconds(1'800'000'000));

// A terminal synced well at last_run, with a 15-minute interval, scheduled now and before, on
// which no rule fires as it stands.
WatchedTerminal good_terminal(TimePoint last_run)
{
    SyncState state;
    state.started_at = last_run;
    state.ok = true;
    state.terminal = "127.0.0.5:4370";
    state.last_ok_at = last_run;
    state.history = {{last_run, true, 3, 100ms}};
    WatchedTerminal t;
    t.device_id = 3;
    t.name = "Gate";
    t.address = "127.0.0.5";
    t.interval = 15;
    t.scheduled = true;
    t.was_scheduled = true;
    t.state = state;
    return t;
}

std::vector<std::string> texts(const std::vector<Alert>& alerts)
{
    std::vector<std::string> list;
    for (const Alert& a : alerts) {
        list.push_back(a.text);
    }
    return list;
}

TEST(WatchRules, ARunIsOverdueAfterTwiceTheIntervalAndFiveMinutes)
{
    const WatchedTerminal t = good_terminal(start);
    // 15 min × 2 + 5 min = 35 min: at exactly 35 nothing is due; one second later the run is
    // overdue.
    EXPECT_THAT(evaluate_alerts({{t}, false}, start + 35min), IsEmpty());
    const auto late = evaluate_alerts({{t}, false}, start + 35min + 1s);
    ASSERT_EQ(late.size(), 1u);
    EXPECT_TRUE(late[0].text.starts_with("No sync of Gate since "));
    EXPECT_TRUE(late[0].text.ends_with(": the scheduled task did not run"));

    // Scheduled before but not now: the same overdue alert blames the missing task.
    WatchedTerminal gone = t;
    gone.scheduled = false;
    EXPECT_TRUE(evaluate_alerts({{gone}, false}, start + 1h)[0].text.ends_with(
        ": the scheduled task is gone"));

    WatchedTerminal never = t; // Auto Sync was never on here: nothing is overdue
    never.scheduled = never.was_scheduled = false;
    EXPECT_THAT(evaluate_alerts({{never}, false}, start + 48h), IsEmpty());
}

TEST(WatchRules, ThreeFailuresInARowAreOneAlertUnlessTheSignInWasRefused)
{
    WatchedTerminal t = good_terminal(start);
    t.state->ok = false;
    t.state->error = "connection refused";
    // One good run, then three failures; the alert quotes the state's error.
    t.state->history = {{start - 1h, true, 1, 1ms},
                        {start - 30min, false, 0, 1ms},
                        {start - 15min, false, 0, 1ms},
                        {start, false, 0, 1ms}};
    EXPECT_THAT(texts(evaluate_alerts({{t}, false}, start)),
                ElementsAre("Gate: the last 3 syncs failed: connection refused"));
    // Dropping the first failure leaves good, failed, failed: two in a row raise nothing.
    t.state->history.erase(t.state->history.begin() + 1); // two in a row only
    EXPECT_THAT(evaluate_alerts({{t}, false}, start), IsEmpty());

    t.state->history.insert(t.state->history.begin() + 1, {start - 30min, false, 0, 1ms});
    t.state->error = "the service refused the stored sign-in (401): sign in again";
    // Put back to three failures with the sign-in error, two such terminals and the facts' flag
    // set give the one sign-in alert, not a failure alert for each.
    EXPECT_THAT(texts(evaluate_alerts({{t, t}, true}, start)),
                ElementsAre("The service refused the stored sign-in: sign in again in the window"));
}

TEST(WatchRules, AnIncompleteSyncWentWellAndAStateOfActionsOnlyWasNeverSynced)
{
    // Three incomplete syncs in a row: each reached the service, none is a failure.
    WatchedTerminal incomplete = good_terminal(start);
    incomplete.state->records_missing = 4;
    incomplete.state->history = {{start - 30min, true, 3, 1ms, true},
                                 {start - 15min, true, 3, 1ms, true},
                                 {start, true, 3, 1ms, true}};
    // Incomplete runs still count as runs: overdue only at 36 min after the last, at start, not at
    // 35.
    EXPECT_THAT(evaluate_alerts({{incomplete}, false}, start + 35min), IsEmpty());
    EXPECT_EQ(evaluate_alerts({{incomplete}, false}, start + 36min).size(), 1u) << "overdue";

    // Only a clock set wrote the state, days ago: no run is overdue and nothing failed, while
    // the facts it read still count.
    WatchedTerminal actions_only = good_terminal(start);
    actions_only.state = SyncState{};
    actions_only.state->synced = false;
    actions_only.state->started_at = start - 72h;
    actions_only.state->terminal = "127.0.0.5:4370";
    actions_only.state->error = "";
    EXPECT_EQ(last_sync(actions_only), nullptr);
    EXPECT_THAT(evaluate_alerts({{actions_only}, false}, start), IsEmpty());
    actions_only.state->facts_at = start;
    // A positive 600 s reads as 10 min ahead; the watcher test's −10 min reads as behind.
    actions_only.state->clock_offset_seconds = 600;
    EXPECT_THAT(texts(evaluate_alerts({{actions_only}, false}, start)),
                ElementsAre("Gate: Clock 10 min ahead"));

    // Its clock set right again: well again, without a sync to name.
    AlertBook book;
    // The first update records the clock alert, which the later update with no alerts turns into a
    // recovery.
    book.update({{actions_only}, false}, evaluate_alerts({{actions_only}, false}, start), start);
    actions_only.state->clock_offset_seconds = 0;
    EXPECT_THAT(book.update({{actions_only}, false}, {}, start + 1min),
                ElementsAre(WatchEvent{WatchEvent::Kind::recovery, "3", "127.0.0.5",
                                       "Gate is well again"}));
}

TEST(WatchRules, TheLogAlertAddsTheForecastOnlyUnderTwoWeeks)
{
    struct Case
    {
        std::uint32_t free;
        double per_day;
        const char* text;
    };
    // With 1000 records: 50 free is 95% and 50 / 10 a day = 5 days; 130 free is 87% and 13 days;
    // 150 free would be 15 days, two weeks or more, so no forecast; 0 free is simply full.
    const Case cases[] = {
        {50, 10.0, "Gate: Log 95% full, full in about 5 days"},
        {130, 10.0, "Gate: Log 87% full, full in about 13 days"},
        {150, 10.0, "Gate: Log 85% full"},
        {0, 10.0, "Gate: Log 100% full"},
    };
    for (const Case& c : cases) {
        WatchedTerminal t = good_terminal(start);
        t.state->record_capacity = 1000;
        t.state->records_free = c.free;
        t.state->records = 1000 - c.free;
        t.state->punches_per_day = c.per_day;
        EXPECT_THAT(texts(evaluate_alerts({{t}, false}, start)), ElementsAre(c.text));
    }
}

TEST(AlertBook, RaisesOnceAgainOnAChangeOrADayLaterAndRecoversWhenAllClear)
{
    WatchedTerminal t = good_terminal(start);
    const WatchFacts facts{{t}, false};
    const Alert clock{"3/clock", 3, "127.0.0.5", "Gate: Clock 7 min behind"};
    const Alert log{"3/log", 3, "127.0.0.5", "Gate: Log 90% full"};
    AlertBook book;

    // Raised at start; the same text 23 h later is not repeated; a changed text is raised at once;
    // at 24 h only the new log alert; at 47 h 1 min only the clock alert, a day after its change,
    // since the log alert is then 23 h 1 min old.
    EXPECT_EQ(book.update(facts, {clock}, start).size(), 1u);
    EXPECT_THAT(book.update(facts, {clock}, start + 23h), IsEmpty());
    Alert moved = clock;
    moved.text = "Gate: Clock 9 min behind";
    EXPECT_EQ(book.update(facts, {moved}, start + 23h + 1min).size(), 1u);
    EXPECT_EQ(book.update(facts, {moved, log}, start + 24h).size(), 1u);
    EXPECT_EQ(book.update(facts, {moved, log}, start + 47h + 1min).size(), 1u); // a day on

    // The clock alert is gone but the log alert stands, so no recovery yet.
    EXPECT_THAT(book.update(facts, {log}, start + 47h + 30min), IsEmpty()); // the log still
    const auto well = book.update(facts, {}, start + 47h + 40min);
    ASSERT_EQ(well.size(), 1u);
    EXPECT_EQ(well[0].kind, WatchEvent::Kind::recovery);
    EXPECT_TRUE(well[0].text.starts_with("Gate is well again: synced at "));
    EXPECT_EQ(well[0].summary(), "Recovered 127.0.0.5");
    // pending holds every event returned so far: the four alerts and the recovery.
    EXPECT_EQ(book.pending.size(), 5u);
}

TEST(AlertBook, KeepsWhatWasRaisedAndWhatWaitsThroughItsJson)
{
    const WatchFacts facts{{good_terminal(start)}, true};
    AlertBook book;
    (void)book.update(facts, evaluate_alerts(facts, start), start);

    // Dumped to text and parsed back.
    AlertBook again = AlertBook::from_json(Json::parse(book.to_json().dump()));
    EXPECT_EQ(again.current(), book.current());
    EXPECT_EQ(again.pending, book.pending);
    // The restored book still knows what it raised: the same alerts a minute later raise nothing.
    EXPECT_THAT(again.update(facts, evaluate_alerts(facts, start + 1min), start + 1min), IsEmpty());

    // Wrong shapes give an empty book rather than an error: not an object, a raised that is no
    // list, an entry whose key is a number.
    for (const char* broken : {"[]", R"({"raised": 5})", R"({"raised": [{"key": 1}]})"}) {
        EXPECT_THAT(AlertBook::from_json(Json::parse(broken)).current(), IsEmpty()) << broken;
    }
}

} // namespace
} // namespace velkora::watch
